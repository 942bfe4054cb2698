#pragma once
// The batmap the host's own VHD library keeps behind the block table: one bit per
// block, set when the block is fully allocated (its sector bitmap all ones), so that
// the host serves a set block from this image alone. A footer whose creator is "tap"
// at version 1.2 or later promises one; the host's tools refuse a file that lacks it.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "storage/vhd_records.h"

namespace corvanta {

inline constexpr char kBatmapCookie[] = "tdbatmap";
inline constexpr uint32_t kBatmapVersion = 0x00010002;  // 1.2: the checksum sums unsigned bytes

struct VhdBatmapHeader {
    uint64_t mapOffset = 0;   // bytes from the file's start
    uint32_t mapSectors = 0;
    uint32_t version = kBatmapVersion;
    uint32_t checksum = 0;
    uint8_t marker = 0;       // a flag the host's storage manager sets and reads
    std::array<uint8_t, 65> keyhash{};  // set flag, nonce, hash of an encryption key
};

// False when the sector does not begin with the batmap cookie.
bool DecodeVhdBatmapHeader(std::span<const uint8_t, 512> raw, VhdBatmapHeader& out);
std::array<uint8_t, 512> EncodeVhdBatmapHeader(const VhdBatmapHeader& header);

// The footer's creator is the host's writer at a version whose files always carry
// a batmap (1.2 on); version 1.1 may, when its header is there.
bool FooterPromisesBatmap(const VhdFooter& footer);
bool FooterMayCarryBatmap(const VhdFooter& footer);

// Byte offset of the batmap header: the sector after the block table.
uint64_t BatmapHeaderOffset(uint64_t tableOffset, uint32_t maxTableEntries);
// Sectors of the map as the host sizes it: a bit per table entry, and never less
// than what its checksum covers (for a size the table can hold).
uint32_t BatmapMapSectors(uint32_t maxTableEntries, uint64_t currentSize);
// Bytes of the map the host's checksum covers: whole sectors of the disk's size in
// 2 MiB blocks, at least one, whatever the map's own size.
uint64_t BatmapChecksumBytes(uint64_t currentSize);
// Ones' complement of the byte sum over those bytes of `map` (missing bytes count 0).
uint32_t BatmapChecksum(std::span<const uint8_t> map, uint64_t currentSize);

// A block's bit, in the order of the sector bitmaps: bit 7 of byte 0 is block 0.
void SetBatmapBit(std::span<uint8_t> map, uint64_t block);
bool BatmapBit(std::span<const uint8_t> map, uint64_t block);

}  // namespace corvanta
