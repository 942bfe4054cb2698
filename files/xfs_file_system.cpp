// XFS, the root of the RHEL family's guests, through libfsxfs over a libbfio handle
// whose reads are the project's disk reader's.

#include <libbfio.h>
#define LIBFSXFS_HAVE_BFIO
#include <libfsxfs.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <vector>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// The libbfio handle's state: the drive and where the library's next read goes.
struct Io {
    std::shared_ptr<Drive> drive;
    uint64_t offset = 0;
    bool open = false;
};

Io* IoOf(intptr_t* handle) { return reinterpret_cast<Io*>(handle); }

int FreeIo(intptr_t** handle, libbfio_error_t**) {
    delete IoOf(*handle);
    *handle = nullptr;
    return 1;
}
int CloneIo(intptr_t** destination, intptr_t* source, libbfio_error_t**) {
    *destination = reinterpret_cast<intptr_t*>(new Io{IoOf(source)->drive, 0, false});
    return 1;
}
int OpenIo(intptr_t* handle, int flags, libbfio_error_t**) {
    if (flags & LIBBFIO_ACCESS_FLAG_WRITE) return -1;  // never written
    IoOf(handle)->open = true;
    return 1;
}
int CloseIo(intptr_t* handle, libbfio_error_t**) {
    IoOf(handle)->open = false;
    return 0;
}
ssize_t ReadIo(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t**) {
    Io* io = IoOf(handle);
    ReadResult r = io->drive->ReadAt(io->offset, std::span<uint8_t>(buffer, size));
    io->offset += r.bytes;
    return ssize_t(r.bytes);
}
ssize_t WriteIo(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }
off64_t SeekIo(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    Io* io = IoOf(handle);
    uint64_t length = 0;
    io->drive->Length(length);
    const int64_t base = whence == SEEK_CUR ? int64_t(io->offset) : whence == SEEK_END ? int64_t(length) : 0;
    if (offset < 0 && -offset > base) return -1;
    io->offset = uint64_t(base + offset);
    return off64_t(io->offset);
}
int ExistsIo(intptr_t*, libbfio_error_t**) { return 1; }
int IsOpenIo(intptr_t* handle, libbfio_error_t**) { return IoOf(handle)->open ? 1 : 0; }
int SizeIo(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    uint64_t length = 0;
    IoOf(handle)->drive->Length(length);
    *size = length;
    return 1;
}

std::string ErrorText(libfsxfs_error_t*& error) {
    char text[512] = "";
    if (error) {
        libfsxfs_error_sprint(error, text, sizeof text);
        libfsxfs_error_free(&error);
    }
    std::string s = text;
    // libyal stacks its messages, the last line being the first cause.
    if (size_t at = s.rfind('\n', s.size() > 1 ? s.size() - 2 : 0); at != std::string::npos) s = s.substr(at + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
    return s;
}

bool PowerOfTwo(uint64_t v, uint64_t low, uint64_t high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

// libfsxfs walks every allocation group as it opens and keeps going past a group it
// cannot read, piling up one error per group: a superblock claiming millions of groups,
// or a wiped disk's many empty ones, would hold it for hours. So the superblock's
// geometry is checked as the kernel checks it, the groups must fit on the drive, and
// the groups' inode headers are looked at before the library sees the disk.
std::string XfsLayoutProblem(Drive& drive) {
    uint8_t super[512] {};
    uint64_t driveBytes = 0;
    if (drive.ReadAt(0, super).bytes != sizeof super || !drive.Length(driveBytes)) return "its superblock cannot be read";
    const uint64_t block = ReadBe32(super, 4), dblocks = ReadBe64(super, 8), agBlocks = ReadBe32(super, 84),
                   agCount = ReadBe32(super, 88), sector = ReadBe16(super, 102), inode = ReadBe16(super, 104),
                   perBlock = ReadBe16(super, 106);
    const uint64_t agBytes = agBlocks * block;
    if (!PowerOfTwo(block, 512, 65536) || super[120] > 16 || (uint64_t(1) << super[120]) != block || !PowerOfTwo(sector, 512, 32768) ||
        !PowerOfTwo(inode, 256, 2048) || perBlock != block / inode || agCount == 0 || agBytes < (uint64_t(1) << 24) ||
        agBytes > (uint64_t(1) << 40) || agCount * agBlocks < dblocks || (agCount - 1) * agBlocks + 64 > dblocks)
        return "its superblock's geometry does not hold together";
    if ((agCount - 1) * agBytes >= driveBytes)
        return "its superblock claims " + std::to_string(agCount) + " allocation groups of " + std::to_string(agBytes) +
               " bytes, more than the " + std::to_string(driveBytes) + " bytes it lies on";
    constexpr uint64_t kUnreadableGroups = 64;
    uint64_t bad = 0;
    for (uint64_t ag = 0; ag < agCount && bad <= kUnreadableGroups; ++ag) {
        uint8_t header[4] {};
        if (drive.ReadAt(ag * agBytes + 2 * sector, header).bytes != sizeof header || std::memcmp(header, "XAGI", 4) != 0)
            ++bad;
    }
    if (bad > kUnreadableGroups)
        return "more than " + std::to_string(kUnreadableGroups) + " of its allocation groups have no inode header";
    return "";
}

class XfsFile : public GuestFile {
public:
    XfsFile(libfsxfs_file_entry_t* entry, uint64_t volumeBytes, const std::function<uint64_t()>& mappedEnd) : entry_(entry) {
        size64_t size = 0;
        libfsxfs_file_entry_get_size(entry_, &size, nullptr);
        size_ = size;
        if (size_ > volumeBytes) BoundSize(size_, volumeBytes, mappedEnd());
    }
    ~XfsFile() override { libfsxfs_file_entry_free(&entry_, nullptr); }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return 0;
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - offset));
        libfsxfs_error_t* failure = nullptr;
        ssize_t got = libfsxfs_file_entry_read_buffer_at_offset(entry_, out.data(), want, off64_t(offset), &failure);
        if (got < ssize_t(want)) {
            const size_t from = size_t(std::max<ssize_t>(got, 0));
            std::fill(out.begin() + long(from), out.begin() + long(want), uint8_t(0));
            const std::string why = ErrorText(failure);
            Problem("bytes " + std::to_string(offset + from) + "-" + std::to_string(offset + want - 1) + " cannot be read (" +
                    (why.empty() ? std::string("its blocks end early") : why) + "): zeros there");
        } else if (failure) {
            libfsxfs_error_free(&failure);
        }
        return want;
    }

private:
    libfsxfs_file_entry_t* entry_;
    uint64_t size_ = 0;
};

class XfsFileSystem : public GuestFileSystem {
public:
    XfsFileSystem(libbfio_handle_t* handle, libfsxfs_volume_t* volume, std::shared_ptr<Drive> drive)
        : handle_(handle), volume_(volume), drive_(std::move(drive)) {
        // Read once: every entry listed looks at it (its inode's place, big times).
        superRead_ = drive_->ReadAt(0, super_).bytes == super_.size();
    }
    ~XfsFileSystem() override {
        libfsxfs_volume_close(volume_, nullptr);
        libfsxfs_volume_free(&volume_, nullptr);
        libbfio_handle_free(&handle_, nullptr);
    }

    GuestFileSystemInfo Info() override {
        GuestFileSystemInfo info;
        info.type = "XFS";
        size_t size = 0;
        if (libfsxfs_volume_get_utf8_label_size(volume_, &size, nullptr) == 1 && size > 1 && size < 256) {
            std::vector<uint8_t> label(size);
            if (libfsxfs_volume_get_utf8_label(volume_, label.data(), size, nullptr) == 1)
                info.label.assign(reinterpret_cast<const char*>(label.data()));
        }
        // Its size and free blocks, from the superblock (blocksize, dblocks, fdblocks).
        const std::array<uint8_t, 512>& super = super_;
        if (superRead_ && std::memcmp(super.data(), "XFSB", 4) == 0) {
            const uint64_t block = ReadBe32(super, 4);
            info.bytes = ReadBe64(super, 8) * block;
            info.freeBytes = ReadBe64(super, 144) * block;
            info.freeKnown = true;
        }
        info.deletedSupported = false;
        return info;
    }

    GuestEntry Top() override {
        GuestEntry top;
        top.name = "/";
        top.type = EntryType::kFolder;
        libfsxfs_file_entry_t* root = nullptr;
        libfsxfs_error_t* failure = nullptr;
        if (libfsxfs_volume_get_root_directory(volume_, &root, &failure) == 1 && root) {
            Describe(root, top);
            libfsxfs_file_entry_free(&root, nullptr);
        } else {
            top.problem = "its top folder cannot be read: " + ErrorText(failure);
        }
        ErrorText(failure);
        return top;
    }

    bool ListEntries(const GuestEntry& folder, bool, std::vector<GuestEntry>& out, std::string& error) override {
        libfsxfs_file_entry_t* entry = EntryOf(folder, error);
        if (!entry) return false;
        int count = 0;
        libfsxfs_error_t* failure = nullptr;
        if (libfsxfs_file_entry_get_number_of_sub_file_entries(entry, &count, &failure) != 1) {
            error = folder.name + " is not a folder that can be read: " + ErrorText(failure);
            libfsxfs_file_entry_free(&entry, nullptr);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            libfsxfs_file_entry_t* child = nullptr;
            GuestEntry e;
            if (libfsxfs_file_entry_get_sub_file_entry_by_index(entry, i, &child, &failure) != 1 || !child) {
                // Still an entry of the folder: said, never dropped.
                e.name = "entry-" + std::to_string(i) + ".unreadable";
                e.problem = "entry " + std::to_string(i) + " of the folder cannot be read: " + ErrorText(failure);
                out.push_back(std::move(e));
                continue;
            }
            size_t size = 0;
            if (libfsxfs_file_entry_get_utf8_name_size(child, &size, nullptr) == 1 && size > 0 && size <= 1024) {
                std::vector<uint8_t> name(size);
                if (libfsxfs_file_entry_get_utf8_name(child, name.data(), size, nullptr) == 1)
                    e.name.assign(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), size));
            }
            Describe(child, e);
            libfsxfs_file_entry_free(&child, nullptr);
            // A name the library cannot give (too long, or not text): the entry keeps a made one.
            if (e.name.empty()) e.name = "inode-" + std::to_string(e.id) + ".unreadable-name";
            out.push_back(std::move(e));
        }
        libfsxfs_file_entry_free(&entry, nullptr);
        return true;
    }

    std::unique_ptr<GuestFile> OpenEntry(const GuestEntry& entry, const std::string& stream, std::string& error) override {
        if (!stream.empty()) {
            error = "XFS keeps no named streams";
            return nullptr;
        }
        libfsxfs_file_entry_t* file = EntryOf(entry, error);
        if (!file) return nullptr;
        const uint64_t id = entry.id;
        return std::make_unique<XfsFile>(file, VolumeBytes(), [&] { return MappedEnd(id); });
    }

private:
    libfsxfs_file_entry_t* EntryOf(const GuestEntry& entry, std::string& error) {
        libfsxfs_file_entry_t* file = nullptr;
        libfsxfs_error_t* failure = nullptr;
        const int rc = libfsxfs_volume_get_file_entry_by_inode(volume_, entry.id, &file, &failure);
        const std::string reason = ErrorText(failure);  // frees it whatever the outcome
        if (rc != 1 || !file) {
            error = entry.name + " cannot be read: " + (reason.empty() ? "no inode " + std::to_string(entry.id) : reason);
            return nullptr;
        }
        return file;
    }

    uint64_t VolumeBytes() {
        const std::array<uint8_t, 512>& super = super_;
        if (!superRead_) return 0;
        return ReadBe64(super, 8) * ReadBe32(super, 4);
    }

    // The inode `id` as it lies on the volume, with the block size; false when it cannot be had.
    bool ReadInode(uint64_t id, std::vector<uint8_t>& inode, uint32_t& blockSize) {
        const std::array<uint8_t, 512>& super = super_;
        if (!superRead_) return false;
        blockSize = ReadBe32(super, 4);
        const uint32_t agBlocks = ReadBe32(super, 84);
        const uint16_t inodeSize = ReadBe16(super, 104);
        const uint8_t inodesPerBlockLog = super[123], agBlocksLog = super[124];
        if (inodeSize < 176 || inodeSize > 2048 || inodesPerBlockLog > 16 || agBlocksLog > 40) return false;
        const uint64_t agInodes = uint64_t(1) << (agBlocksLog + inodesPerBlockLog);
        const uint64_t ag = id / agInodes, agInode = id % agInodes;
        const uint64_t block = ag * agBlocks + (agInode >> inodesPerBlockLog);
        const uint64_t at = block * blockSize + (agInode & ((uint64_t(1) << inodesPerBlockLog) - 1)) * inodeSize;
        inode.resize(inodeSize);
        return drive_->ReadAt(at, inode).bytes == inode.size() && inode[0] == 'I' && inode[1] == 'N';
    }

    // The end of the last block the inode's data fork maps: its extent list read where
    // it lies in the inode; a fork kept as a B+tree is bounded by the volume.
    uint64_t MappedEnd(uint64_t id) {
        std::vector<uint8_t> inode;
        uint32_t block = 0;
        if (!ReadInode(id, inode, block)) return 0;
        const uint8_t version = inode[4], format = inode[5];
        const size_t core = version >= 3 ? 176 : 100, forkOffset = size_t(inode[82]) * 8;
        const size_t forkEnd = forkOffset ? std::min(inode.size(), core + forkOffset) : inode.size();
        if (format == 1) return forkEnd - core;  // data kept inside the inode
        if (format != 2) return VolumeBytes();
        const uint64_t extents = ReadBe32(inode, 76);
        uint64_t end = 0;
        for (uint64_t i = 0; i < extents && core + (i + 1) * 16 <= forkEnd; ++i) {
            const uint64_t high = ReadBe64(inode, core + i * 16), low = ReadBe64(inode, core + i * 16 + 8);
            const uint64_t offset = (high & 0x7FFFFFFFFFFFFFFFull) >> 9, count = low & 0x1FFFFF;
            end = std::max(end, (offset + count) * block);
        }
        return end;
    }

    // Times from the inode itself: libfsxfs reads the big timestamps of newer XFS
    // (nanoseconds since 1901, the "bigtime" feature) as the older seconds and
    // nanoseconds, which gives wrong dates.
    void InodeTimes(GuestEntry& e) {
        if (!superRead_ || !(ReadBe32(super_, 216) & 0x8)) return;  // no big times
        std::vector<uint8_t> inode;
        uint32_t block = 0;
        if (!ReadInode(e.id, inode, block)) return;
        if (!(ReadBe64(inode, 120) & (1u << 3))) return;  // this inode keeps the older form
        auto seconds = [&](size_t offset) { return int64_t(ReadBe64(inode, offset) / 1000000000ull) - (int64_t(1) << 31); };
        e.accessed = seconds(32);
        e.modified = seconds(40);
    }

    void Describe(libfsxfs_file_entry_t* entry, GuestEntry& e) {
        uint16_t mode = 0;
        libfsxfs_file_entry_get_file_mode(entry, &mode, nullptr);
        e.type = (mode & 0170000) == 0040000   ? EntryType::kFolder
                 : (mode & 0170000) == 0100000 ? EntryType::kFile
                 : (mode & 0170000) == 0120000 ? EntryType::kLink
                                               : EntryType::kOther;
        const uint16_t kind = mode & 0170000;
        if (e.type == EntryType::kOther && kind != 0020000 && kind != 0060000 && kind != 0010000 && kind != 0140000)
            e.problem = "its inode is of no known type (mode " + std::to_string(mode) + ")";
        size64_t size = 0;
        libfsxfs_file_entry_get_size(entry, &size, nullptr);
        e.size = size;
        int64_t time = 0;
        if (libfsxfs_file_entry_get_modification_time(entry, &time, nullptr) == 1) e.modified = time / 1000000000;
        if (libfsxfs_file_entry_get_access_time(entry, &time, nullptr) == 1) e.accessed = time / 1000000000;
        uint64_t inode = 0;
        if (libfsxfs_file_entry_get_inode_number(entry, &inode, nullptr) == 1) {
            e.id = inode;
            InodeTimes(e);
        }
        if (e.type == EntryType::kLink) {
            size_t length = 0;
            if (libfsxfs_file_entry_get_utf8_symbolic_link_target_size(entry, &length, nullptr) == 1 && length > 0 &&
                length <= 4096) {
                std::vector<uint8_t> target(length);
                if (libfsxfs_file_entry_get_utf8_symbolic_link_target(entry, target.data(), length, nullptr) == 1)
                    e.linkTarget.assign(reinterpret_cast<const char*>(target.data()));
            }
        }
    }

    libbfio_handle_t* handle_;
    libfsxfs_volume_t* volume_;
    std::shared_ptr<Drive> drive_;
    std::array<uint8_t, 512> super_{};
    bool superRead_ = false;
};

}  // namespace

std::unique_ptr<GuestFileSystem> OpenXfsFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    if (std::string problem = XfsLayoutProblem(*drive); !problem.empty()) {
        why = "its XFS file system cannot be opened: " + problem;
        return nullptr;
    }
    libbfio_handle_t* handle = nullptr;
    auto* io = new Io{drive};
    if (libbfio_handle_initialize(&handle, reinterpret_cast<intptr_t*>(io), FreeIo, CloneIo, OpenIo, CloseIo, ReadIo,
                                  WriteIo, SeekIo, ExistsIo, IsOpenIo, SizeIo, LIBBFIO_FLAG_IO_HANDLE_MANAGED,
                                  nullptr) != 1) {
        delete io;
        why = "the disk cannot be handed to libfsxfs";
        return nullptr;
    }
    libfsxfs_volume_t* volume = nullptr;
    libfsxfs_error_t* error = nullptr;
    if (libfsxfs_volume_initialize(&volume, &error) != 1 ||
        libfsxfs_volume_open_file_io_handle(volume, handle, LIBFSXFS_OPEN_READ, &error) != 1) {
        why = "its XFS file system cannot be opened: " + ErrorText(error);
        if (volume) libfsxfs_volume_free(&volume, nullptr);
        libbfio_handle_free(&handle, nullptr);
        return nullptr;
    }
    return std::make_unique<XfsFileSystem>(handle, volume, std::move(drive));
}

}  // namespace corvanta

// libfsxfs leaks error objects of its own on two failure paths (a damaged volume or
// inode): not ours to free, so the leak checker is told. Weak: a program may name more.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfsxfs_volume_open_file_io_handle\nleak:libfsxfs_inode_information_read_file_io_handle\n";
}
