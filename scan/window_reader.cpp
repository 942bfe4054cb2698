#include "scan/window_reader.h"

#include <algorithm>

namespace corvanta {

WindowReader::WindowReader(Drive* drive, uint64_t first, uint64_t end, uint64_t windowSectors, uint64_t chunkSectors)
    : drive_(drive), first_(first), end_(std::max(first, end)), windowSectors_(std::max<uint64_t>(windowSectors, 1)),
      chunkSectors_(std::max<uint64_t>(chunkSectors, 1)), at_(first) {
    buffer_.reset(new (std::align_val_t(4096), std::nothrow) uint8_t[size_t(windowSectors_ + 1) * kSectorSize]);
}

void WindowReader::ReadWindow(uint64_t at, uint64_t n) {
    Window& w = window_;
    w = Window{};
    w.first = at;
    w.data = buffer_.get();
    const bool lastOfRange = at + n >= end_;
    ReadResult r = drive_->ReadAt(at * kSectorSize, std::span(buffer_.get(), size_t(n + 1) * kSectorSize));
    uint64_t whole = r.bytes / kSectorSize;
    if (whole >= n) {
        w.count = n;
        w.nextValid = whole > n;
        if (!w.nextValid && !lastOfRange && drive_->KnownUnreadable(at + n) == 0) {
            // Inside the range the sector behind must read; the window itself is examined first.
            w.failed = true;
            w.failedSector = at + n;
        }
        return;
    }
    // A read that failed part-way: one sector at a time finds exactly where.
    uint64_t good = whole;
    while (good < n) {
        std::span<uint8_t> one(buffer_.get() + good * kSectorSize, kSectorSize);
        if (drive_->ReadAt((at + good) * kSectorSize, one).bytes != kSectorSize) break;
        ++good;
    }
    w.count = good;
    // Where the drive knows the sector to be unreadable the range goes on behind it.
    w.failed = drive_->KnownUnreadable(at + good) == 0;
    w.failedSector = at + good;
}

const WindowReader::Window* WindowReader::Next() {
    if (finished_ || !ok() || at_ >= end_) return nullptr;
    // A window never crosses a chunk's end, where progress is reported.
    uint64_t done = at_ - first_;
    uint64_t n = std::min({windowSectors_, end_ - at_, chunkSectors_ - done % chunkSectors_});
    // A hole of an image file (the sparse image ddrescue leaves) is skipped unread,
    // up to the chunk's end at most, where progress is reported.
    uint64_t data = drive_->NextData(at_ * kSectorSize);
    if (data / kSectorSize > at_) {
        uint64_t hole = std::min({data / kSectorSize - at_, end_ - at_, chunkSectors_ - done % chunkSectors_});
        window_ = Window{};
        window_.first = at_;
        window_.count = hole;
        window_.hole = true;
        at_ += hole;
        finished_ = at_ >= end_;
        return &window_;
    }
    // Sectors the drive knows to be unreadable are passed over in one window.
    if (uint64_t known = drive_->KnownUnreadable(at_); known > 0) {
        window_ = Window{};
        window_.first = at_;
        window_.count = std::min({known, end_ - at_, chunkSectors_ - done % chunkSectors_});
        window_.unrescued = true;
        at_ += window_.count;
        finished_ = at_ >= end_;
        return &window_;
    }
    ReadWindow(at_, n);
    finished_ = window_.failed || at_ + window_.count >= end_;
    at_ += window_.failed ? n : window_.count;
    return &window_;
}

}  // namespace corvanta
