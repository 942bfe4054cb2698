/*
 * Computes the reflected CRC-32 (polynomial 0xEDB88320) a byte at a time through a table built
 * once at start-up.
 */
#include "storage/crc32.h"

#include <array>

namespace corvanta {

namespace {
std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
const std::array<uint32_t, 256> kTable = MakeTable();
}  // namespace

// Applies no inversion before or after; empty data returns `crc` unchanged.
uint32_t Crc32Update(std::span<const uint8_t> data, uint32_t crc) {
    for (uint8_t b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace corvanta
