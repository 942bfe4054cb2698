#include "scan/scan_ranges.h"

#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"

namespace corvanta {

std::optional<std::vector<SectorRange>> QuickScanRanges(Drive* drive, const uint8_t* sector0) {
    std::vector<SectorRange> ranges;
    if (!MbrLooksValid(sector0)) {
        // No partition table: the whole drive, up to and including its last sector.
        uint64_t length = 0;
        ranges.push_back({0, drive->Length(length) && length >= 512 ? (length >> 9) - 1 : UINT64_MAX});
    } else if (DecodeMbrEntry(sector0, 0).type == 0xEE) {
        uint8_t header[512];
        if (ReadSector(drive, 1, header) != 0) return std::nullopt;
        uint64_t arraySector = ReadLe64(header, 72);
        int32_t entries = int32_t(ReadLe32(header, 80));
        std::vector<uint8_t> array(16384, 0);
        if (arraySector < kSectorLimit) drive->ReadAt(arraySector * 512, array);  // a short read leaves zeros
        for (int k = 0; k < entries && k < 128; ++k) {
            uint64_t first = ReadLe64(array, size_t(k) * 128 + 32);
            uint64_t last = ReadLe64(array, size_t(k) * 128 + 40);
            if (first == 0 || last == 0 || last < first) break;
            ranges.push_back({first, last});
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            MbrEntry e = DecodeMbrEntry(sector0, k);
            if (e.firstSector == 0 || e.sectorCount == 0) break;
            ranges.push_back({e.firstSector, uint64_t(e.firstSector) + e.sectorCount - 1});
        }
    }
    return ranges;
}

}  // namespace corvanta
