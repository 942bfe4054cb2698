#pragma once
// Bounds-checked little- and big-endian field readers over byte spans.
// A read past the span yields 0, so a decoder given a short buffer never reads
// outside it; decoders that care check the span length up front.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace corvanta {

using Bytes = std::span<const uint8_t>;

inline uint64_t ReadLe(Bytes b, size_t at, size_t width) {
    if (at > b.size() || width > b.size() - at) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
    return v;
}

inline uint64_t ReadBe(Bytes b, size_t at, size_t width) {
    if (at > b.size() || width > b.size() - at) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | b[at + i];
    return v;
}

inline uint16_t ReadLe16(Bytes b, size_t at) { return uint16_t(ReadLe(b, at, 2)); }
inline uint32_t ReadLe32(Bytes b, size_t at) { return uint32_t(ReadLe(b, at, 4)); }
inline uint64_t ReadLe64(Bytes b, size_t at) { return ReadLe(b, at, 8); }
inline uint16_t ReadBe16(Bytes b, size_t at) { return uint16_t(ReadBe(b, at, 2)); }
inline uint32_t ReadBe32(Bytes b, size_t at) { return uint32_t(ReadBe(b, at, 4)); }
inline uint64_t ReadBe64(Bytes b, size_t at) { return ReadBe(b, at, 8); }

// True when the span holds exactly `text` (without its terminator) at `at`.
inline bool BytesEqual(Bytes b, size_t at, const char* text, size_t len) {
    if (at > b.size() || len > b.size() - at) return false;
    return std::memcmp(b.data() + at, text, len) == 0;
}

inline void WriteBe(std::span<uint8_t> b, size_t at, size_t width, uint64_t v) {
    if (at > b.size() || width > b.size() - at) return;
    for (size_t i = 0; i < width; ++i) b[at + width - 1 - i] = uint8_t(v >> (8 * i));
}

inline void WriteLe(std::span<uint8_t> b, size_t at, size_t width, uint64_t v) {
    if (at > b.size() || width > b.size() - at) return;
    for (size_t i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Overflow-checked helpers for sector arithmetic on values read from a disk.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace corvanta
