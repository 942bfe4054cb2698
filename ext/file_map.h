#pragma once
// A file of a repository's file system as an image map of drive sectors: its runs of
// file blocks through the volume's own map, what no block covers as holes.

#include <cstdint>
#include <vector>

#include "storage/image_map.h"

namespace corvanta {

struct BlockRun {
    uint64_t fileBlock;
    uint64_t fsBlock;  // the block's number counted from the volume's start
    uint64_t count;
};

ImageMap FileMap(std::vector<BlockRun> runs, uint64_t blockSectors, uint64_t fileSectors, const ImageMap& volume);

}  // namespace corvanta
