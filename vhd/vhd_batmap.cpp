/*
 * Converts the batmap header sector to and from its struct, judges from a footer whether an image
 * has a batmap, and computes where the map lies, how long it is and what it sums to. Sizes come
 * from two sources, the table's entry count and the disk's size, and the map length reconciles
 * them. No state is kept, so a caller combines the pieces: locate the header, decode it, then
 * check the map's bytes against the stored checksum.
 */
#include "vhd/vhd_batmap.h"

#include <algorithm>
#include <cstring>

#include "storage/bytes.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
// The header's fields, as the host lays them out.
constexpr size_t kOffsetAt = 8, kSizeAt = 16, kVersionAt = 20, kChecksumAt = 24, kMarkerAt = 28, kKeyhashAt = 29;

bool CreatorIsTap(const VhdFooter& footer) { return std::memcmp(footer.creatorApplication.data(), "tap", 3) == 0; }
}  // namespace

// Only the cookie is checked; version, offset and checksum come back as stored, for the caller to
// judge. On false, `out` is untouched.
bool DecodeVhdBatmapHeader(std::span<const uint8_t, 512> raw, VhdBatmapHeader& out) {
    Bytes b(raw);
    if (!BytesEqual(b, 0, kBatmapCookie, 8)) return false;
    out.mapOffset = ReadBe64(b, kOffsetAt);
    out.mapSectors = ReadBe32(b, kSizeAt);
    out.version = ReadBe32(b, kVersionAt);
    out.checksum = ReadBe32(b, kChecksumAt);
    out.marker = raw[kMarkerAt];
    std::copy_n(raw.begin() + kKeyhashAt, out.keyhash.size(), out.keyhash.begin());
    return true;
}

// The checksum is written as given, so the caller must compute it from the map first.
std::array<uint8_t, 512> EncodeVhdBatmapHeader(const VhdBatmapHeader& h) {
    std::array<uint8_t, 512> raw{};
    std::memcpy(raw.data(), kBatmapCookie, 8);
    WriteBe(raw, kOffsetAt, 8, h.mapOffset);
    WriteBe(raw, kSizeAt, 4, h.mapSectors);
    WriteBe(raw, kVersionAt, 4, h.version);
    WriteBe(raw, kChecksumAt, 4, h.checksum);
    raw[kMarkerAt] = h.marker;
    std::copy(h.keyhash.begin(), h.keyhash.end(), raw.begin() + kKeyhashAt);
    return raw;
}

bool FooterPromisesBatmap(const VhdFooter& footer) {
    return (footer.diskType == kDiskTypeDynamic || footer.diskType == kDiskTypeDifferencing) &&
           CreatorIsTap(footer) && footer.creatorVersion >= 0x00010002;
}

bool FooterMayCarryBatmap(const VhdFooter& footer) {
    return (footer.diskType == kDiskTypeDynamic || footer.diskType == kDiskTypeDifferencing) &&
           CreatorIsTap(footer) && footer.creatorVersion > 0x00000001;
}

// Rounds the table up to whole sectors: a table at byte 1536 with 1000 entries takes 4000 bytes,
// rounded to 4096, so the header is at 5632.
uint64_t BatmapHeaderOffset(uint64_t tableOffset, uint32_t maxTableEntries) {
    return tableOffset + (uint64_t(maxTableEntries) * 4 + 511) / 512 * 512;
}

uint64_t BatmapChecksumBytes(uint64_t currentSize) {
    // 21 bits for 2 MiB blocks and 3 for eight blocks a byte. A 100 GiB disk gives 6400 bytes,
    // thus 13 sectors.
    const uint64_t bytes = currentSize >> (21 + 3);
    return std::max<uint64_t>((bytes + 511) / 512, 1) * 512;
}

uint32_t BatmapMapSectors(uint32_t maxTableEntries, uint64_t currentSize) {
    const uint64_t mapSectors = std::max<uint64_t>((uint64_t(maxTableEntries) + 7) / 8 + 511, 512) / 512;
    // A size the table cannot hold (which the host refuses anyway) sizes nothing huge.
    return uint32_t(std::clamp<uint64_t>(BatmapChecksumBytes(currentSize) / 512, mapSectors, mapSectors + 1));
}

uint32_t BatmapChecksum(std::span<const uint8_t> map, uint64_t currentSize) {
    // A map shorter than the covered range must not be read past its end.
    const uint64_t covered = std::min<uint64_t>(BatmapChecksumBytes(currentSize), map.size());
    uint32_t sum = 0;
    for (uint64_t i = 0; i < covered; ++i) sum += map[size_t(i)];
    return ~sum;
}

void SetBatmapBit(std::span<uint8_t> map, uint64_t block) {
    if (block / 8 < map.size()) map[size_t(block / 8)] |= uint8_t(0x80 >> (block % 8));
}

// A block beyond the map reads as not fully allocated. Block 10 is mask 0x20 of byte 1.
bool BatmapBit(std::span<const uint8_t> map, uint64_t block) {
    return block / 8 < map.size() && (map[size_t(block / 8)] >> (7 - block % 8)) & 1;
}

}  // namespace corvanta
