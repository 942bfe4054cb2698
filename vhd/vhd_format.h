#pragma once
// The VHD hard disk footer and dynamic disk header: decoding, checksums, encoding.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "storage/vhd_records.h"

namespace corvanta {

inline constexpr uint32_t kDiskTypeFixed = 2;
inline constexpr uint32_t kDiskTypeDynamic = 3;
inline constexpr uint32_t kDiskTypeDifferencing = 4;
inline constexpr uint32_t kUnallocatedBlock = 0xFFFFFFFF;

// Bounds that keep a hostile header from sizing huge allocations.
inline constexpr uint32_t kMinBlockSize = 4096;
inline constexpr uint32_t kMaxBlockSize = 256u << 20;
inline constexpr uint32_t kMaxTableEntries = 4194304;

void DecodeVhdFooter(std::span<const uint8_t, 512> raw, VhdFooter& out);
void DecodeVhdDynamicHeader(std::span<const uint8_t, 1024> raw, VhdDynamicHeader& out);

// One's complement of the byte sum, the checksum bytes counted as zero.
uint32_t VhdChecksum(std::span<const uint8_t> raw, size_t checksumAt);

// The cookie an offline resize or coalesce writes into both footers while it runs:
// the image is then mid-change, and its journal holds what was there before.
inline constexpr char kPoisonCookie[] = "v_poison";
bool IsPoisoned(const VhdFooter& footer);

// The footer copy is well formed: cookie ("conectix", or "v_poison" when accepted),
// non-zero offsets and sizes, a dynamic or differencing disk type, and a checksum
// that holds.
bool FooterLooksValid(std::span<const uint8_t, 512> raw, const VhdFooter& footer, bool acceptPoison = false);
// A fixed disk's footer (the disk's bytes lie before it): cookie, disk type 2, a
// size, and a checksum that holds.
bool FixedFooterLooksValid(std::span<const uint8_t, 512> raw, const VhdFooter& footer);
// The header is well formed and its block table can be held.
bool HeaderLooksValid(const VhdDynamicHeader& header);

// Sectors per block, and sectors of each block's bitmap.
uint64_t SectorsPerBlock(const VhdDynamicHeader& header);
uint64_t BitmapSectors(const VhdDynamicHeader& header);

// A parent locator entry of the dynamic header.
struct ParentLocator {
    std::array<char, 4> platformCode{};
    uint32_t dataSpace = 0;   // bytes reserved
    uint32_t dataLength = 0;  // bytes used
    uint64_t dataOffset = 0;  // absolute byte offset in the file
};

// Everything a writer puts into a dynamic header.
struct DynamicHeaderFields {
    VhdDynamicHeader header;
    uint32_t parentTimeStamp = 0;
    std::u16string parentName;  // written as UTF-16 big-endian, 256 characters at most
    std::array<ParentLocator, 8> locators{};
};

std::array<uint8_t, 512> EncodeVhdFooter(const VhdFooter& footer);  // checksum computed
std::array<uint8_t, 1024> EncodeVhdDynamicHeader(const DynamicHeaderFields& fields);  // checksum computed
// Everything EncodeVhdDynamicHeader writes; the parent name ends at its first NUL.
DynamicHeaderFields DecodeDynamicHeaderFields(std::span<const uint8_t, 1024> raw);

// Where a block's bitmap and sectors lie within an image: a block is its bitmap
// (whole sectors) and then its data sectors; bit 7 of a bitmap's byte 0 is the
// block's first sector.
struct BlockLayout {
    explicit BlockLayout(const VhdDynamicHeader& header)
        : sectorsPerBlock(SectorsPerBlock(header)), bitmapSectors(BitmapSectors(header)) {}
    uint64_t sectorsPerBlock;
    uint64_t bitmapSectors;

    uint64_t BlockOf(uint64_t v) const { return v / sectorsPerBlock; }
    uint64_t OffsetInBlock(uint64_t v) const { return v % sectorsPerBlock; }
    uint64_t BlockSectors() const { return bitmapSectors + sectorsPerBlock; }
    // Image sector of sector r of the block whose table entry is `entry`.
    uint64_t DataSector(uint32_t entry, uint64_t r) const { return uint64_t(entry) + bitmapSectors + r; }
    static bool Held(std::span<const uint8_t> bitmap, uint64_t r) {
        return r / 8 < bitmap.size() && ((bitmap[size_t(r / 8)] >> (7 - r % 8)) & 1);
    }
    static void SetHeld(std::span<uint8_t> bitmap, uint64_t r) {
        if (r / 8 < bitmap.size()) bitmap[size_t(r / 8)] |= uint8_t(0x80 >> (r % 8));
    }
};

}  // namespace corvanta
