#pragma once
// LVM2's checksum: CRC-32 (reflected polynomial 0xEDB88320) started at 0xf597a6cf,
// without a final inversion.

#include <cstdint>
#include <span>

#include "storage/crc32.h"

namespace corvanta {

inline constexpr uint32_t kLvmCrcInitial = 0xf597a6cf;

inline uint32_t LvmCrc(std::span<const uint8_t> data, uint32_t crc = kLvmCrcInitial) { return Crc32Update(data, crc); }

}  // namespace corvanta
