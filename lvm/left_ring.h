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
    bool headerFound = false; // else found by the text alone
};

// How far into a range the text alone is looked for.
inline constexpr uint64_t kLeftRingSearchBytes = 4ull << 20;

// The area header at byte 4096 of the range (where lvm2 puts the first area), or
// else the first copy of repository text on a sector boundary within the range's
// first kLeftRingSearchBytes, the area then taken to run from byte 4096 to the
// copy's pe_start. None when neither is there.
std::optional<LeftRing> FindLeftRing(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel);

}  // namespace corvanta
