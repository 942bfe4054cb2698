#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320: GPT headers and entry arrays use
// it as is, LVM2 labels and metadata with their own start value and no inversion.

#include <cstdint>
#include <span>

namespace corvanta {

// The bare table-driven update: no initial or final inversion.
uint32_t Crc32Update(std::span<const uint8_t> data, uint32_t crc);

// The usual CRC-32 (start ~0, final inversion), as GPT uses it.
inline uint32_t Crc32(std::span<const uint8_t> data) { return ~Crc32Update(data, 0xFFFFFFFFu); }

}  // namespace corvanta
