#pragma once
// Sector counts as a value and a unit text, as every size in the program is shown.

#include <cstdint>
#include <string>

namespace corvanta {

struct SizeText {
    double value = 0;
    const char* unit = "Bytes";
};

SizeText FormatSize(uint64_t sectorCount);

// "%.2f %s" of FormatSize.
std::string SizeString(uint64_t sectorCount);

}  // namespace corvanta
