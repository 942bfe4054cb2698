/*
 * Scales a count of 512-byte sectors to a unit by testing thresholds from large to small, and
 * formats it with two decimals.
 */
#include "storage/format_size.h"

#include <cmath>
#include <cstdio>

namespace corvanta {

SizeText FormatSize(uint64_t count) {
    const double c = double(count);
    // 2^41 sectors and more (2^50 bytes): shown in units of 2^50 bytes.
    if (count >= (uint64_t(1) << 41)) return {std::ldexp(c, -41), "PBs"};
    if (count >= (uint64_t(1) << 31)) return {std::ldexp(c, -31), "TBs"};
    if (count >= (uint64_t(1) << 21)) return {std::ldexp(c, -21), "GBs"};
    // 2048 sectors are 2^20 bytes, so 3072 give 1.5 and print as "1.50 MBs".
    if (count >= 2048) return {c / 2048.0, "MBs"};
    if (count >= 2) return {c / 2.0, "KBs"};
    return {c * 512.0, "Bytes"};
}

std::string SizeString(uint64_t count) {
    SizeText s = FormatSize(count);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f %s", s.value, s.unit);
    return buffer;
}

}  // namespace corvanta
