/*
 * Decodes the label sector and the metadata area header from little-endian bytes, and checks the
 * two against each other before a caller follows the header to the newest copy.
 */
#include "lvm/pv_label.h"

#include "lvm/lvm_crc.h"
#include "storage/bytes.h"

namespace corvanta {

std::optional<PvLabel> DecodePvLabel(std::span<const uint8_t> sector) {
    if (sector.size() < 512) return std::nullopt;
    if (!BytesEqual(sector, 0, "LABELONE", 8) || !BytesEqual(sector, 24, "LVM2", 4)) return std::nullopt;
    return PvLabel{ReadLe64(sector, 104), ReadLe64(sector, 112)};
}

// Checks no length itself: the caller must pass at least 64 bytes.
MetadataAreaHeader DecodeMetadataAreaHeader(std::span<const uint8_t> s) {
    MetadataAreaHeader h;
    h.checksum = ReadLe32(s, 0);
    h.version = ReadLe32(s, 20);
    h.start = ReadLe64(s, 24);
    h.size = ReadLe64(s, 32);
    h.copyOffset = ReadLe64(s, 40);
    h.copySize = ReadLe64(s, 48);
    h.copyChecksum = ReadLe32(s, 56);
    h.copyFlags = ReadLe32(s, 60);
    return h;
}

bool AreaHeaderLocatesCopy(std::span<const uint8_t> s, const PvLabel& label, MetadataAreaHeader& h) {
    if (s.size() < 512) return false;
    h = DecodeMetadataAreaHeader(s);
    // The checksum covers bytes 4 to 511, the whole sector except the checksum itself.
    if (LvmCrc(s.subspan(4, 508)) != h.checksum) return false;
    if (!BytesEqual(s, 4, kMetadataAreaMagic, 16) || h.version != 1) return false;
    if (h.start != label.areaOffset || h.size != label.areaSize) return false;
    if (h.size < 1024 || h.copyOffset < 512 || h.copyOffset >= h.size) return false;
    // Offset and size are bounded separately, not their sum, since lvm2 lets a copy wrap from the
    // ring's end to just behind the header.
    if (h.copySize == 0 || h.copySize > h.size - 512) return false;
    return (h.copyFlags & 1) == 0;
}

}  // namespace corvanta
