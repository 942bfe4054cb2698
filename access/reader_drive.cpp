#include "access/reader_drive.h"

#include <algorithm>
#include <cstring>

namespace corvanta {

void ReadLog::Note(uint64_t diskSector) {
    std::lock_guard lock(mutex_);
    ++count_;
    if (sectors_.size() < kKept) sectors_.push_back(diskSector);
}

uint64_t ReadLog::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::vector<uint64_t> ReadLog::SectorsSince(uint64_t since) const {
    std::lock_guard lock(mutex_);
    if (since >= sectors_.size()) return {};
    return std::vector<uint64_t>(sectors_.begin() + long(since), sectors_.end());
}

ReaderDrive::ReaderDrive(std::shared_ptr<const DiskReader> reader, std::string name, uint64_t diskOffset,
                         std::shared_ptr<ReadLog> log)
    : reader_(std::move(reader)), name_(std::move(name)), diskOffset_(diskOffset),
      log_(log ? std::move(log) : std::make_shared<ReadLog>()) {}

ReadResult ReaderDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    DiskReadOutcome outcome;
    r.bytes = reader_->Read(offset, out.size(), out.data(), outcome);
    if (outcome.unreadableCount == 0 && outcome.uncertainBlocks.empty() && outcome.outsideCount == 0 &&
        outcome.sectorsWithoutParent == 0)
        return r;
    // Which of the disk's sectors: read again one at a time (a rare path).
    uint8_t sector[512];
    for (uint64_t at = offset / 512 * 512; at < offset + r.bytes; at += 512) {
        DiskReadOutcome one;
        reader_->Read(at, 512, sector, one);
        if (one.unreadableCount || !one.uncertainBlocks.empty() || one.outsideCount || one.sectorsWithoutParent)
            log_->Note((diskOffset_ + at) / 512);
    }
    return r;
}

ReadResult MappedDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    // What cannot be read (the disk below has noted it) or lies outside the volume's
    // map reads as zeros, a sector at a time past the failure.
    uint64_t bytes = 0;
    Length(bytes);
    const size_t wanted = size_t(std::min<uint64_t>(out.size(), offset < bytes ? bytes - offset : 0));
    size_t done = 0;
    while (done < wanted) {
        ReadResult got = PlacedDrive::ReadAt(offset + done, out.subspan(done, wanted - done));
        done += got.bytes;
        if (done >= wanted) break;
        const size_t gap = size_t(std::min<uint64_t>(wanted - done, 512 - (offset + done) % 512));
        std::fill(out.begin() + long(done), out.begin() + long(done + gap), uint8_t(0));
        done += gap;
    }
    return {done, 0};
}

uint64_t ReaderDrive::NextData(uint64_t offset) {
    // Looked at a window at a time: past a window of holes lies, at the least, its end.
    constexpr uint64_t kWindow = 256u << 20;
    if (offset >= reader_->Size()) return UINT64_MAX;
    const uint64_t length = std::min(kWindow, reader_->Size() - offset);
    for (const DiskReader::Extent& e : reader_->Extents(offset, length))
        if (e.data) return std::max(offset, e.offset);
    return offset + length >= reader_->Size() ? UINT64_MAX : offset + length;
}

}  // namespace corvanta
