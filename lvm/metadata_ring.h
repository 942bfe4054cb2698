#pragma once
// Every version of a volume group that a metadata area's ring still holds. lvm2
// writes each new version behind the last, so the ring keeps older versions that
// list volumes since removed; a removed repository leaves its ring behind too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cancel.h"
#include "storage/drive.h"

namespace corvanta {

struct RingVersion {
    uint64_t offset = 0;  // bytes from the start of the ring's text region
    uint64_t length = 0;  // bytes of its text
    uint64_t seqno = 0;
    std::string vgName;
    std::string vgId;
    std::string creationTime;  // seconds since 1970 as lvm2 wrote them; empty when absent
};

struct MetadataRing {
    std::string region;                 // the area's bytes behind its header, unreadable sectors as zeros
    std::vector<RingVersion> versions;  // whole copies, one per volume group id and seqno, by seqno
    size_t skipped = 0;                 // copies cut by the ring's end, damaged, or past the time budget
    std::string_view Text(const RingVersion& v) const { return std::string_view(region).substr(v.offset, v.length); }
};

// Whole copies of repository volume groups found on `region`'s 512-byte boundaries.
// Checking a copy is linear in its length; the checks together read at most a few
// times the region, so a region of hostile text cannot make this quadratic.
MetadataRing FindRingVersions(std::string region);

// Reads the area's text region (the `areaBytes` from `areaSector` less the header
// sector) in large pieces; a piece that fails is read sector by sector, unreadable
// sectors as zeros, counted in `unreadable`.
std::string ReadRingRegion(Drive* drive, uint64_t areaSector, uint64_t areaBytes, const CancelFlag& cancel,
                           size_t* unreadable = nullptr);

// The volume-group id a copy's text gives (its first `id = "…"`), empty when none.
std::string CopyVgId(std::string_view text);

}  // namespace corvanta
