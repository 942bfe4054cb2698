#include "storage/map_drive.h"

#include <cerrno>
#include <cstring>

namespace corvanta {

ReadResult MapDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    // As far as the rescued run from `offset` goes; the first unrescued sector fails.
    bool readable = false;
    const uint64_t sector = offset / 512;
    const uint64_t run = map_->RunFrom(sector, readable);
    if (!readable) return {0, EIO};
    uint64_t room = run >= (UINT64_MAX - offset) / 512 ? UINT64_MAX : (sector + run) * 512 - offset;
    if (room >= out.size()) return inner_->ReadAt(offset, out);
    ReadResult got = inner_->ReadAt(offset, out.first(size_t(room)));
    if (got.bytes == room && got.error == 0) got.error = EIO;
    return got;
}

ReadResult MapDrive::ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) {
    if (offset % 512 != 0 || out.size() % 512 != 0) return ReadAt(offset, out);
    // One read of the image, then the unrescued sectors zeroed: a map of many small
    // holes costs no more reads than none.
    ReadResult got = inner_->ReadAt(offset, out);
    const uint64_t first = offset / 512, count = got.bytes / 512;
    for (uint64_t s = 0; s < count;) {
        bool readable = false;
        const uint64_t run = std::min(map_->RunFrom(first + s, readable), count - s);
        if (!readable) {
            std::memset(out.data() + s * 512, 0, size_t(run) * 512);
            for (uint64_t k = 0; k < run; ++k) skipped.push_back(first + s + k);
        }
        s += run;
    }
    return got;
}

uint64_t MapDrive::KnownUnreadable(uint64_t sector) {
    bool readable = false;
    const uint64_t run = map_->RunFrom(sector, readable);
    return readable ? 0 : run;
}

uint64_t MapDrive::NextData(uint64_t offset) {
    const uint64_t next = inner_->NextData(offset);
    if (next <= offset) return next;
    // The first unrescued sector between must be read (and fail).
    bool readable = false;
    uint64_t sector = offset / 512;
    const uint64_t run = map_->RunFrom(sector, readable);
    if (!readable) return offset;
    if (run == UINT64_MAX) return next;
    const uint64_t bad = (sector + run) * 512;
    return bad < next ? bad : next;
}

}  // namespace corvanta
