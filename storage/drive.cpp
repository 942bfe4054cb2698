#include "storage/drive.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta {

std::unique_ptr<FileDrive> FileDrive::Open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        return nullptr;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail("is a directory, not a disk or disk image");
    }
    bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("is neither a block device nor a regular file");
    }
    auto drive = std::unique_ptr<FileDrive>(new FileDrive(fd, path, block));
    uint64_t length = 0;
    if (drive->Length(length) && length < kSectorSize) return fail("is empty (holds less than one sector)");
    return drive;
}

FileDrive::~FileDrive() { ::close(fd_); }

ReadResult FileDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    while (r.bytes < out.size()) {
        uint64_t at = offset + r.bytes;
        if (at < offset || at > uint64_t(INT64_MAX)) { r.error = EINVAL; break; }
        ssize_t n = ::pread(fd_, out.data() + r.bytes, out.size() - r.bytes, off_t(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        if (n == 0) break;  // end of the drive
        r.bytes += size_t(n);
    }
    return r;
}

uint64_t FileDrive::NextData(uint64_t offset) {
    if (blockDevice_ || holesUnknown_ || offset > uint64_t(INT64_MAX)) return offset;
    if (offset >= dataStart_ && offset < dataEnd_) return offset;
    // The hole found last: a scan that looks at many places in one hole asks once.
    if (offset >= holeStart_ && offset < holeEnd_) return holeEnd_;
    off_t data = ::lseek(fd_, off_t(offset), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) {  // nothing but holes up to the end
            holeStart_ = offset;
            holeEnd_ = UINT64_MAX;
            return UINT64_MAX;
        }
        holesUnknown_ = true;  // a file system that cannot tell
        return offset;
    }
    if (uint64_t(data) > offset) {
        holeStart_ = offset;
        holeEnd_ = uint64_t(data);
    }
    off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    dataStart_ = uint64_t(data);
    dataEnd_ = hole > data ? uint64_t(hole) : UINT64_MAX;
    return uint64_t(data);
}

bool FileDrive::Length(uint64_t& bytes) {
    if (blockDevice_) return ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    bytes = uint64_t(st.st_size);
    return true;
}

bool FileDrive::Geometry(DiskGeometry& geometry) {
    geometry = {};
    if (!blockDevice_) return false;
    int sectorSize = 0;
    if (::ioctl(fd_, BLKSSZGET, &sectorSize) != 0 || sectorSize < 512) return false;
    geometry.bytesPerSector = uint32_t(sectorSize);
    unsigned int physical = 0;
    if (::ioctl(fd_, BLKPBSZGET, &physical) == 0 && physical >= 512) geometry.physicalBytesPerSector = physical;
    // Heads and sectors per track where the kernel gives them (not for loop devices);
    // its cylinder count is 16 bits and wraps: the caller counts cylinders from the size.
    struct hd_geometry g {};
    if (::ioctl(fd_, HDIO_GETGEO, &g) == 0 && g.heads > 0 && g.sectors > 0) {
        geometry.tracksPerCylinder = g.heads;
        geometry.sectorsPerTrack = g.sectors;
    }
    return true;
}

uint32_t FileDrive::LogicalSectorSize() {
    int sectorSize = 0;
    if (!blockDevice_ || ::ioctl(fd_, BLKSSZGET, &sectorSize) != 0 || sectorSize < 512) return 0;
    return uint32_t(sectorSize);
}

ReadResult MemoryDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    if (offset >= bytes_->size()) return r;
    size_t n = size_t(std::min<uint64_t>(out.size(), bytes_->size() - offset));
    std::memcpy(out.data(), bytes_->data() + offset, n);
    r.bytes = n;
    return r;
}

uint64_t FaultyDrive::NextData(uint64_t offset) {
    uint64_t data = inner_->NextData(offset);
    auto failing = failing_.lower_bound(offset / kSectorSize);
    if (failing != failing_.end() && *failing * kSectorSize < data) data = std::max(offset, *failing * kSectorSize);
    auto shortened = short_.lower_bound(offset / kSectorSize);
    if (shortened != short_.end() && *shortened * kSectorSize < data) data = std::max(offset, *shortened * kSectorSize);
    return data;
}

ReadResult FaultyDrive::ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) {
    // Its own failing sectors fail as they always do; the inner drive's known ones are skipped.
    const uint64_t first = offset / kSectorSize, last = (offset + out.size() + kSectorSize - 1) / kSectorSize;
    auto it = failing_.lower_bound(first);
    if ((it != failing_.end() && *it < last) || !short_.empty()) return ReadAt(offset, out);
    return inner_->ReadAround(offset, out, skipped);
}

ReadResult FaultyDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    if (out.empty()) return {};
    uint64_t first = offset / kSectorSize;
    uint64_t last = (offset + out.size() - 1) / kSectorSize;
    // The first injected fault inside the request cuts the read there.
    uint64_t cut = UINT64_MAX;
    bool isShort = false;
    auto f = failing_.lower_bound(first);
    if (f != failing_.end() && *f <= last) cut = *f;
    auto s = short_.lower_bound(first);
    if (s != short_.end() && *s <= last && *s < cut) { cut = *s; isShort = true; }
    if (cut == UINT64_MAX) return inner_->ReadAt(offset, out);
    uint64_t cutByte = cut * kSectorSize;
    if (isShort) cutByte += kSectorSize / 2;  // a short read ends halfway into the sector
    size_t allowed = cutByte > offset ? size_t(std::min<uint64_t>(cutByte - offset, out.size())) : 0;
    ReadResult r = inner_->ReadAt(offset, out.first(allowed));
    if (r.error == 0 && r.bytes == allowed && !isShort) r.error = EIO;
    return r;
}

bool FaultyDrive::Length(uint64_t& bytes) {
    if (lengthFails_) return false;
    return inner_->Length(bytes);
}

}  // namespace corvanta
