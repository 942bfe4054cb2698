/*
 * Reads one candidate header sector and accepts it only when size, signature and checksum hold;
 * the search for the sector size calls the same reader at 512 and 4096 to see which fits.
 */
#include "partitions/gpt_header.h"

#include <algorithm>
#include <vector>

#include "storage/bytes.h"
#include "storage/crc32.h"

namespace corvanta {

std::optional<GptHeader> ReadGptHeader(Drive* drive, uint32_t sectorSize) {
    if (sectorSize < 512 || sectorSize > 65536) return std::nullopt;
    std::vector<uint8_t> raw(sectorSize);
    if (drive->ReadAt(sectorSize, raw).bytes != raw.size()) return std::nullopt;
    const uint32_t headerSize = ReadLe32(raw, 12);
    if (!BytesEqual(raw, 0, "EFI PART", 8) || headerSize < 92 || headerSize > sectorSize) return std::nullopt;
    std::vector<uint8_t> summed(raw.begin(), raw.begin() + headerSize);
    // The checksum was computed with its own four bytes zero, so they are cleared in a copy before
    // summing.
    std::fill(summed.begin() + 16, summed.begin() + 20, uint8_t(0));
    if (Crc32(summed) != ReadLe32(raw, 16)) return std::nullopt;
    GptHeader h;
    h.sectorSize = sectorSize;
    h.entriesLba = ReadLe64(raw, 72);
    h.entryCount = ReadLe32(raw, 80);
    h.entrySize = ReadLe32(raw, 84);
    std::copy_n(raw.begin() + 56, 16, h.diskGuid.begin());
    return h;
}

uint32_t TableSectorSize(Drive* drive) {
    if (uint32_t k = drive->LogicalSectorSize(); k >= 512) return k;
    // When headers hold at both places, 512 wins.
    return !ReadGptHeader(drive, 512) && ReadGptHeader(drive, 4096) ? 4096 : 512;
}

}  // namespace corvanta
