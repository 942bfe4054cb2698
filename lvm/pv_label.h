#pragma once
// The LVM2 physical-volume label sector and the metadata area header.

#include <cstdint>
#include <optional>
#include <span>

namespace corvanta {

struct PvLabel {
    uint64_t areaOffset = 0;  // bytes from the partition's first byte
    uint64_t areaSize = 0;    // bytes
};

// "LABELONE" at 0 and "LVM2" at 24; the first metadata area at 104/112.
std::optional<PvLabel> DecodePvLabel(std::span<const uint8_t> sector);

// The magic a metadata area header carries from its byte 4.
inline constexpr char kMetadataAreaMagic[] = " LVM2 x[5A%r0N*>";

struct MetadataAreaHeader {
    uint32_t checksum = 0;
    uint32_t version = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    uint64_t copyOffset = 0;  // newest copy, from the area's start
    uint64_t copySize = 0;
    uint32_t copyChecksum = 0;
    uint32_t copyFlags = 0;
};

MetadataAreaHeader DecodeMetadataAreaHeader(std::span<const uint8_t> sector);

// The header can be trusted to locate the newest copy: its CRC, magic and version
// hold, it describes the label's area, and the copy lies inside the ring.
bool AreaHeaderLocatesCopy(std::span<const uint8_t> sector, const PvLabel& label, MetadataAreaHeader& out);

}  // namespace corvanta
