#pragma once
// The metadata ring a removed repository leaves. vgremove and pvremove zero the
// label and the area header's pointer to the newest copy; the header's magic, size
// and checksum, and the ring's text, stay.

#include <cstdint>
#include <optional>

#include "storage/cancel.h"
#include "storage/drive.h"

namespace corvanta {

struct LeftRing {
    uint64_t areaSector = 0;  // the area's header sector (the text follows it)
    uint64_t areaBytes = 0;   // header included
    uint64_t pvSector = 0;    // where its physical volume begins (its extents count from there)
};

// How far into a range the text alone is looked for.
inline constexpr uint64_t kLeftRingSearchBytes = 4ull << 20;

// An area header (magic, version and checksum holding) on a sector of the range's
// first kLeftRingSearchBytes, its physical volume beginning 8 sectors before it; or
// else the first copy of repository text there, the physical volume then taken to
// begin with the range and the area to run from its byte 4096 to the copy's
// pe_start. None when neither is there, or when that physical volume still has its
// label (a live one, reached through a range that begins elsewhere).
std::optional<LeftRing> FindLeftRing(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel);

}  // namespace corvanta
