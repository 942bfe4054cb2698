#pragma once
// A drive's geometry as the operating system reports it (all zero for image files).

#include <cstdint>

namespace corvanta {

struct DiskGeometry {
    int64_t cylinders = 0;
    uint32_t mediaType = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
};

}  // namespace corvanta
