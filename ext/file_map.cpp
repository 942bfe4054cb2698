#include "ext/file_map.h"

#include <algorithm>

namespace corvanta {

// The file's sectors on the drive: each run of file blocks through the volume's
// own map (which may split it), and what no block covers as holes.
ImageMap FileMap(std::vector<BlockRun> runs, uint64_t blockSectors, uint64_t fileSectors, const ImageMap& volume) {
    std::stable_sort(runs.begin(), runs.end(),
                     [](const BlockRun& a, const BlockRun& b) { return a.fileBlock < b.fileBlock; });
    std::vector<ImageRun> out;
    uint64_t covered = 0;  // file sectors before which every sector is mapped or a hole
    for (const BlockRun& r : runs) {
        uint64_t logical = r.fileBlock * blockSectors, fsSector = r.fsBlock * blockSectors;
        if (logical < covered) continue;  // a block claimed twice: the first claim holds
        uint64_t sectors = std::min(r.count * blockSectors, fileSectors - std::min(fileSectors, logical));
        if (logical > covered) out.push_back({covered, logical - covered, ImageRun::kHole});
        for (uint64_t done = 0; done < sectors;) {
            uint64_t drive;
            uint64_t n = std::min(sectors - done, volume.RunLength(fsSector + done));
            if (n == 0 || !volume.Map(fsSector + done, drive)) break;  // past the volume: unreadable
            out.push_back({logical + done, n, drive});
            done += n;
        }
        covered = std::max(covered, logical + sectors);
    }
    if (covered < fileSectors) out.push_back({covered, fileSectors - covered, ImageRun::kHole});
    return ImageMap(std::move(out));
}

}  // namespace corvanta
