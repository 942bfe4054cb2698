#include "access/sector_reading.h"

#include <algorithm>
#include <cstring>

namespace corvanta {

std::string CopyReport::ListText() const {
    std::string text;
    uint64_t listed = 0;
    for (size_t i = 0; i < unreadableAreas.size(); ++i) {
        const auto& [a, b] = unreadableAreas[i];
        if (i) text += ", ";
        text += std::to_string(a) + (b > a ? "-" + std::to_string(b) : std::string());
        listed += b - a + 1;
    }
    if (areasLeftOut > 0)
        text += " and " + std::to_string(areasLeftOut) + " more area" + (areasLeftOut == 1 ? "" : "s");
    else if (unreadableCount > listed)  // sectors counted without their places (a merged report)
        text += " and " + std::to_string(unreadableCount - listed) + " more";
    return text;
}

std::string CopyReport::OutsideText(const OutsideReason& reason) const {
    if (!outsideCount) return {};
    if (outsideRuns.empty()) {
        std::string text = std::to_string(outsideCount) +
                           " sectors the block table places outside the image's volume or file (image sectors ";
        for (size_t i = 0; i < outsideSectors.size(); ++i) text += (i ? ", " : "") + std::to_string(outsideSectors[i]);
        if (outsideCount > outsideSectors.size()) text += " and " + std::to_string(outsideCount - outsideSectors.size()) + " more";
        return text + ")";
    }
    // The runs by reason, in the order each reason is first met.
    // Runs that meet in the disk (their image sectors apart) are one run here.
    std::vector<std::pair<std::string, std::vector<OutsideRun>>> groups;
    for (const OutsideRun& r : outsideRuns) {
        std::string why = reason ? reason(r.imageFirst) : std::string();
        // The block table's own fault: where it points is said too (image sectors).
        if (why.empty()) why = "the block table places them outside the image's volume or file (image sectors from " +
                               std::to_string(r.imageFirst) + ")";
        auto at = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == why; });
        if (at == groups.end()) at = groups.insert(groups.end(), {why, {}});
        if (!at->second.empty() && at->second.back().virtualLast + 1 == r.virtualFirst)
            at->second.back().virtualLast = r.virtualLast;
        else
            at->second.push_back(r);
    }
    std::string text = std::to_string(outsideCount) + " sectors read as zeros: ";
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto& runs = groups[g].second;
        text += (g ? "; " : "") + std::string("virtual sectors ");
        for (size_t i = 0; i < runs.size() && i < 3; ++i)
            text += (i ? ", " : "") + std::to_string(runs[i].virtualFirst) +
                    (runs[i].virtualLast > runs[i].virtualFirst ? "-" + std::to_string(runs[i].virtualLast) : "");
        const uint64_t more = runs.size() > 3 ? runs.size() - 3 : 0;
        if (more) text += " and " + std::to_string(more) + " more run" + (more == 1 ? "" : "s");
        text += ": " + groups[g].first;
    }
    if (outsideRunsLeftOut) text += "; and " + std::to_string(outsideRunsLeftOut) + " more runs";
    return text;
}

void ReadOrZero(Drive* drive, const ImageMap& map, uint64_t logical, uint64_t count, uint8_t* out,
                CopyReport& report, uint64_t virtualFirst) {
    // Run by run of the image's map. The sectors the drive knows to be unreadable (a
    // rescue map's holes) are zeros without being read, the rest of the run read in one
    // go around them; any other failure is read again sector by sector, as a failing
    // disk may fail a whole request for one bad sector.
    std::vector<uint64_t> skipped;
    for (uint64_t i = 0; i < count;) {
        uint8_t* sector = out + i * 512;
        uint64_t at = 0;
        if (!map.Map(logical + i, at)) {
            // A hole reads as zeros; a sector no drive sector holds is said by its place in the image.
            const uint64_t hole = std::min(map.RunLength(logical + i), count - i);
            if (hole > 0 && map.Read(drive, logical + i, hole, sector) == 0) {
                i += hole;
                continue;
            }
            if (map.ReadSector(drive, logical + i, sector) != 0) {
                std::memset(sector, 0, 512);
                report.Outside(logical + i, virtualFirst == UINT64_MAX ? UINT64_MAX : virtualFirst + i);
            }
            ++i;
            continue;
        }
        const uint64_t run = std::min(map.RunLength(logical + i), count - i);
        skipped.clear();
        ReadResult got = drive && at < kSectorLimit && run <= kSectorLimit - at
                             ? drive->ReadAround(at * 512, std::span<uint8_t>(sector, size_t(run) * 512), skipped)
                             : ReadResult{};
        for (uint64_t s : skipped) report.Unreadable(s);
        const uint64_t whole = std::min<uint64_t>(got.bytes / 512, run);
        i += whole;
        if (whole == run) continue;
        if (const uint64_t known = drive ? std::min(drive->KnownUnreadable(at + whole), run - whole) : 0; known > 0) {
            std::memset(out + i * 512, 0, size_t(known) * 512);
            for (uint64_t k = 0; k < known; ++k) report.Unreadable(at + whole + k);
            i += known;
            continue;
        }
        for (uint64_t k = whole; k < run; ++k, ++i) {
            if (map.ReadSector(drive, logical + i, out + i * 512) == 0) continue;
            std::memset(out + i * 512, 0, 512);
            report.Unreadable(at + k);
        }
    }
}

}  // namespace corvanta
