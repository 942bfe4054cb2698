/*
 * Reads sectors through an image map without letting bad ones stop the copy: they become zeros and
 * are noted in the report.
 */
#include "export/sector_reading.h"

#include <cstring>

namespace corvanta {

std::string CopyReport::ListText() const {
    std::string text;
    for (size_t i = 0; i < unreadableSectors.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(unreadableSectors[i]);
    }
    // The count can exceed the list: 3 sectors listed of 10 ends in "and 7 more".
    if (unreadableCount > unreadableSectors.size())
        text += " and " + std::to_string(unreadableCount - unreadableSectors.size()) + " more";
    return text;
}

void ReadOrZero(Drive* drive, const ImageMap& map, uint64_t logical, uint64_t count, uint8_t* out,
                CopyReport& report) {
    if (map.Read(drive, logical, count, out) == 0) return;
    // The fast read failed somewhere, so each sector is retried alone and the good ones keep their
    // data.
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* sector = out + i * 512;
        if (map.ReadSector(drive, logical + i, sector) == 0) continue;
        std::memset(sector, 0, 512);
        uint64_t at = 0;
        report.Unreadable(map.Map(logical + i, at) ? at : logical + i);
    }
}

}  // namespace corvanta
