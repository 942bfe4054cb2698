#pragma once
// The sector ranges a quick scan looks at, by its own reading of sector 0: the
// leading used MBR entries, the usable GPT entries, or the whole drive.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

using SectorRange = std::pair<uint64_t, uint64_t>;  // first and last sector, inclusive

struct QuickScanTable {
    std::vector<SectorRange> ranges;  // in 512-byte sectors
    std::optional<uint64_t> unreadableSector;  // the GPT header's sector could not be read
    std::string problem;  // sector 0 announces a GPT whose header is nowhere
};

// A GPT counts in the drive's logical sector size (its header at byte 512 or 4096),
// and is taken only with a header whose signature and checksum hold.
QuickScanTable QuickScanRanges(Drive* drive, const uint8_t* sector0);

}  // namespace corvanta
