/*
 * Translates image sectors to drive sectors through runs_, a sorted list of disjoint runs that the
 * constructor builds and the lookups depend on. Find locates a run by binary search; Map and
 * RunLength build on it, and Read walks a request run by run, filling holes with zeros.
 * FirstUnreadable repeats a failed request sector by sector to name the drive sector at fault.
 */
#include "storage/image_map.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "storage/bytes.h"

namespace corvanta {

ImageMap::ImageMap(std::vector<ImageRun> runs) {
    // Most maps come sorted and disjoint (a file's extents, a volume's segments).
    bool ordered = true;
    uint64_t end = 0;
    for (const auto& r : runs) {
        uint64_t runEnd;
        // An empty, overlapping, out-of-order or overflowing run sends the whole list to the
        // slower path, which sorts the runs and drops those it cannot take.
        if (r.sectorCount == 0 || r.logicalStart < end || !CheckedAdd(r.logicalStart, r.sectorCount, runEnd)) {
            ordered = false;
            break;
        }
        end = runEnd;
    }
    if (ordered) {
        runs_ = std::move(runs);
        return;
    }
    // Kept runs by start; each new run is checked against its two neighbours only,
    // so a file of a million pieces is mapped in n log n, not n².
    std::map<uint64_t, ImageRun> kept;
    for (const auto& r : runs) {
        if (r.sectorCount == 0) continue;
        uint64_t end;
        if (!CheckedAdd(r.logicalStart, r.sectorCount, end)) continue;
        auto next = kept.lower_bound(r.logicalStart);
        // A run that overlaps is dropped whole, not trimmed: with sectors 100 to 109 kept, a later
        // run starting at 105 is left out entirely.
        if (next != kept.end() && next->first < end) continue;
        if (next != kept.begin()) {
            const ImageRun& before = std::prev(next)->second;
            if (before.logicalStart + before.sectorCount > r.logicalStart) continue;
        }
        kept.emplace_hint(next, r.logicalStart, r);
    }
    runs_.reserve(kept.size());
    for (auto& [start, run] : kept) runs_.push_back(run);
}

ImageMap ImageMap::Contiguous(uint64_t driveStart) {
    // This count keeps driveStart plus a logical sector of the run from wrapping.
    return ImageMap({{0, UINT64_MAX - driveStart, driveStart}});
}

const ImageRun* ImageMap::Find(uint64_t logical) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), logical,
                               [](uint64_t v, const ImageRun& r) { return v < r.logicalStart; });
    if (it == runs_.begin()) return nullptr;
    --it;
    return logical - it->logicalStart < it->sectorCount ? &*it : nullptr;
}

bool ImageMap::Map(uint64_t logical, uint64_t& drive) const {
    const ImageRun* r = Find(logical);
    if (!r || r->driveStart == ImageRun::kHole) return false;
    return CheckedAdd(r->driveStart, logical - r->logicalStart, drive);
}

uint64_t ImageMap::RunLength(uint64_t logical) const {
    const ImageRun* r = Find(logical);
    return r ? r->sectorCount - (logical - r->logicalStart) : 0;
}

int ImageMap::Read(Drive* drive, uint64_t logical, uint64_t count, uint8_t* out) const {
    while (count > 0) {
        const ImageRun* run = Find(logical);
        if (run && run->driveStart == ImageRun::kHole) {
            uint64_t n = std::min(count, RunLength(logical));
            std::memset(out, 0, size_t(n) * kSectorSize);
            out += n * kSectorSize;
            logical += n;
            count -= n;
            continue;
        }
        uint64_t at;
        if (!Map(logical, at)) return 2;
        uint64_t n = std::min(count, RunLength(logical));
        // Keeps the byte offset passed to ReadAt from overflowing.
        if (at >= kSectorLimit || n > kSectorLimit - at) return 2;
        // Tested only here, so a request that lies wholly in holes succeeds without a drive.
        if (!drive) return 2;
        ReadResult r = drive->ReadAt(at * kSectorSize, std::span<uint8_t>(out, size_t(n) * kSectorSize));
        // A short read fails the whole call, whatever error it carries; out may then be partly
        // filled.
        if (r.bytes != n * kSectorSize) return 2;
        out += n * kSectorSize;
        logical += n;
        count -= n;
    }
    return 0;
}

std::optional<uint64_t> ImageMap::FirstUnreadable(Drive* drive, uint64_t logical, uint64_t count) const {
    uint8_t sector[kSectorSize];
    for (uint64_t i = 0; i < count; ++i) {
        const ImageRun* run = Find(logical + i);
        if (run && run->driveStart == ImageRun::kHole) continue;
        uint64_t at;
        // An unmapped sector came before any unreadable one, so there is no drive sector to name.
        if (!Map(logical + i, at)) return std::nullopt;
        if (ReadSector(drive, logical + i, sector) != 0) return at;
    }
    return std::nullopt;
}

}  // namespace corvanta
