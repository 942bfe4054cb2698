#include "storage/placed_drive.h"

#include <algorithm>
#include <cerrno>

namespace corvanta {

ReadResult PlacedDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    while (r.bytes < out.size()) {
        const uint64_t at = offset + r.bytes;
        if (at >= bytes_) break;
        const uint64_t sector = at / 512, within = at % 512;
        uint64_t drive = 0;
        const bool mapped = map_.Map(sector, drive);
        const uint64_t run = map_.RunLength(sector);
        // A sector no run maps lies outside the volume: it cannot be read. A hole
        // (a sparse file's) reads as zeros.
        if (run == 0) return {r.bytes, EIO};
        const size_t n = size_t(std::min<uint64_t>({out.size() - r.bytes, run * 512 - within, bytes_ - at}));
        std::span<uint8_t> part = out.subspan(r.bytes, n);
        if (!mapped) {
            std::fill(part.begin(), part.end(), uint8_t(0));
        } else {
            ReadResult got = under_->ReadAt(drive * 512 + within, part);
            if (got.bytes < n) return {r.bytes + got.bytes, got.error ? got.error : EIO};
        }
        r.bytes += n;
    }
    return r;
}

}  // namespace corvanta
