#include "access/sector_reading.h"

#include <cstring>

namespace corvanta {

std::string CopyReport::ListText() const {
    std::string text;
    for (size_t i = 0; i < unreadableSectors.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(unreadableSectors[i]);
    }
    if (unreadableCount > unreadableSectors.size())
        text += " and " + std::to_string(unreadableCount - unreadableSectors.size()) + " more";
    return text;
}

std::string CopyReport::OutsideText() const {
    if (!outsideCount) return {};
    std::string text = std::to_string(outsideCount) +
                       " sectors the block table places outside the image's volume or file (image sectors ";
    for (size_t i = 0; i < outsideSectors.size(); ++i) text += (i ? ", " : "") + std::to_string(outsideSectors[i]);
    if (outsideCount > outsideSectors.size()) text += " and " + std::to_string(outsideCount - outsideSectors.size()) + " more";
    return text + ")";
}

void ReadOrZero(Drive* drive, const ImageMap& map, uint64_t logical, uint64_t count, uint8_t* out,
                CopyReport& report) {
    if (map.Read(drive, logical, count, out) == 0) return;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* sector = out + i * 512;
        if (map.ReadSector(drive, logical + i, sector) == 0) continue;
        std::memset(sector, 0, 512);
        // A sector no drive sector holds is no drive sector: said by its place in the image.
        uint64_t at = 0;
        if (map.Map(logical + i, at)) report.Unreadable(at);
        else report.Outside(logical + i);
    }
}

}  // namespace corvanta
