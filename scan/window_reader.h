#pragma once
// Reads a range of a drive strictly in order, one window at a time, into one
// page-aligned buffer reserved once, with the sector behind each window.
//
// The reads are not overlapped with the scan's checks on a second thread: on warm
// data that was measured 1.3 times slower (bench/full_scan_vs_dd.sh), because the
// buffers then move between the cores' caches, and the checks are only one
// comparison per sector.

#include <cstdint>
#include <memory>
#include <new>

#include "storage/drive.h"

namespace corvanta {

class WindowReader {
public:
    struct Window {
        uint64_t first = 0;         // drive sector of the window's first sector
        uint64_t count = 0;         // sectors of the window that were read
        bool nextValid = false;     // the sector behind the window was read too (at data + count × 512)
        bool failed = false;        // the range stops here: failedSector cannot be read
        uint64_t failedSector = 0;
        const uint8_t* data = nullptr;
        // The window lies in a hole of an image file: its sectors are zeros and
        // were not read (data is null); a zero sector begins no image.
        bool hole = false;
        // The window is sectors the drive knows to be unreadable (a rescue map's
        // holes): not read (data is null), and the range goes on behind them.
        bool unrescued = false;
    };

    // Sectors first..end−1, in windows of at most windowSectors that never cross a
    // multiple of chunkSectors counted from `first` (where progress is reported).
    // The sector behind each window is read with it; past the range's end only when
    // the drive has it. Inside the range an unreadable sector ends the windows.
    WindowReader(Drive* drive, uint64_t first, uint64_t end, uint64_t windowSectors, uint64_t chunkSectors);

    // False when the buffer could not be reserved.
    bool ok() const { return buffer_ != nullptr; }
    // The next window, or null after the last. Valid until the next call.
    const Window* Next();

private:
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(4096)); }
    };
    void ReadWindow(uint64_t at, uint64_t n);

    Drive* drive_;
    uint64_t first_, end_, windowSectors_, chunkSectors_;
    uint64_t at_;
    bool finished_ = false;
    // Page-aligned: the kernel copies into an aligned buffer faster.
    std::unique_ptr<uint8_t[], AlignedDelete> buffer_;
    Window window_;
};

}  // namespace corvanta
