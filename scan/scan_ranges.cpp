/*
 * Turns sector 0 into inclusive sector ranges by one of three readings: the whole drive without a
 * valid MBR, the GPT when the first entry has type 0xEE, else the MBR entries. When no GPT header
 * is found, it returns no ranges and records either the unreadable sector or a problem text.
 */
#include "scan/scan_ranges.h"

#include "partitions/gpt_header.h"
#include "partitions/partition_table.h"
#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"

namespace corvanta {

QuickScanTable QuickScanRanges(Drive* drive, const uint8_t* sector0) {
    QuickScanTable table;
    std::vector<SectorRange>& ranges = table.ranges;
    if (!MbrLooksValid(sector0)) {
        // No partition table: the whole drive, up to and including its last sector.
        uint64_t length = 0;
        // If the length is unknown the range stays open-ended; 1 MiB is 2048 sectors, so the last
        // is 2047.
        ranges.push_back({0, drive->Length(length) && length >= 512 ? (length >> 9) - 1 : UINT64_MAX});
    } else if (DecodeMbrEntry(sector0, 0).type == 0xEE) {
        const uint32_t sectorSize = TableSectorSize(drive);
        std::optional<GptHeader> header = ReadGptHeader(drive, sectorSize);
        if (!header) {
            // Probing the header's sector tells a read error from a missing header.
            uint8_t probe[512];
            if (ReadSector(drive, sectorSize / 512, probe) != 0)
                table.unreadableSector = sectorSize / 512;
            else
                table.problem = NoGptHeaderText();
            return table;
        }
        const uint64_t scale = sectorSize / 512;
        std::vector<uint8_t> array(size_t(128) * 128, 0);
        if (header->entriesLba < kSectorLimit / scale)
            drive->ReadAt(header->entriesLba * sectorSize, array);  // a short read leaves zeros
        for (uint32_t k = 0; k < header->entryCount && k < 128; ++k) {
            uint64_t first = ReadLe64(array, size_t(k) * 128 + 32);
            uint64_t last = ReadLe64(array, size_t(k) * 128 + 40);
            if (first == 0 || last == 0 || last < first) break;
            // Keeps the scaled end below within kSectorLimit.
            if (last >= kSectorLimit / scale) break;
            // With 4096-byte sectors scale is 8, so entry 256 to 511 becomes 2048 to 4095.
            ranges.push_back({first * scale, (last + 1) * scale - 1});
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            MbrEntry e = DecodeMbrEntry(sector0, k);
            if (e.firstSector == 0 || e.sectorCount == 0) break;
            ranges.push_back({e.firstSector, uint64_t(e.firstSector) + e.sectorCount - 1});
        }
    }
    return table;
}

}  // namespace corvanta
