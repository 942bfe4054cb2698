#pragma once
// The sector ranges a quick scan looks at, by its own reading of sector 0: the
// leading used MBR entries, the usable GPT entries, or the whole drive.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

using SectorRange = std::pair<uint64_t, uint64_t>;  // first and last sector, inclusive

// None when the GPT header (sector 1) cannot be read.
std::optional<std::vector<SectorRange>> QuickScanRanges(Drive* drive, const uint8_t* sector0);

}  // namespace corvanta
