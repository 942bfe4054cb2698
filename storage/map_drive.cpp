#include "storage/map_drive.h"

#include <cerrno>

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
