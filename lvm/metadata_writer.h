#pragma once
// Writing the head of an LVM2 physical volume (label, metadata area header and
// one metadata copy) for a volume group of linear volumes: the demo disk and the
// benchmarks use it; lvm2 reads what it writes.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta {

struct LvSegmentSpec {
    uint64_t startExtent = 0;
    uint64_t extentCount = 0;
    uint64_t stripeExtent = 0;  // first physical extent on pv0
};

struct LvSpec {
    std::string name;
    std::vector<LvSegmentSpec> segments;
    std::vector<std::string> tags;  // LVM tags, such as "hidden"
    std::string id = {};            // its LVM id; empty: one from its position
};

struct VgSpec {
    std::string name;             // for example "VG_XenStorage-" and a UUID
    uint32_t seqno = 1;
    uint32_t extentSize = 8192;   // sectors
    uint64_t peStart = 2048;      // sectors
    uint64_t deviceSectors = 0;   // size of the physical volume
    std::vector<LvSpec> volumes;
    std::string id = {};          // the volume group's LVM id; empty: LvmId(1)
};

// An LVM id: 32 characters of [A-Za-z0-9] in groups 6-4-4-4-4-4-6.
std::string LvmId(uint64_t seed);

std::string MetadataText(const VgSpec& vg);

// The first peStart sectors of the physical volume. `older` copies (texts) are
// written into the ring first, each on a sector boundary, as lvm2 leaves the
// versions before the newest; they must fit the area with it.
std::vector<uint8_t> PhysicalVolumeHead(const VgSpec& vg, uint64_t areaBytes = 1044480,
                                        const std::vector<std::string>& older = {});

}  // namespace corvanta
