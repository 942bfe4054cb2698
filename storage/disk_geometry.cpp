#include "storage/disk_geometry.h"

#include <algorithm>

namespace corvanta {

void VhdStyleChs(uint64_t bytes, uint16_t& cylinders, uint8_t& heads, uint8_t& sectorsPerTrack) {
    uint64_t total = std::min<uint64_t>(bytes / 512, 65535ull * 16 * 255);
    uint64_t spt, h, cth;
    if (total >= 65535ull * 16 * 63) {
        spt = 255;
        h = 16;
        cth = total / spt;
    } else {
        spt = 17;
        cth = total / spt;
        h = std::max<uint64_t>((cth + 1023) / 1024, 4);
        if (cth >= h * 1024 || h > 16) {
            spt = 31;
            h = 16;
            cth = total / spt;
        }
        if (cth >= h * 1024) {
            spt = 63;
            h = 16;
            cth = total / spt;
        }
    }
    cylinders = uint16_t(cth / h);
    heads = uint8_t(h);
    sectorsPerTrack = uint8_t(spt);
}

DiskGeometry CompleteGeometry(DiskGeometry g, uint64_t bytes, uint32_t logicalSectorSize) {
    if (g.bytesPerSector == 0) g.bytesPerSector = logicalSectorSize ? logicalSectorSize : 512;
    if (g.physicalBytesPerSector == 0) g.physicalBytesPerSector = g.bytesPerSector;
    if (g.tracksPerCylinder == 0 || g.sectorsPerTrack == 0) {
        uint16_t c = 0;
        uint8_t h = 0, s = 0;
        VhdStyleChs(bytes, c, h, s);
        g.tracksPerCylinder = h;
        g.sectorsPerTrack = s;
    }
    const uint64_t perCylinder = uint64_t(g.tracksPerCylinder) * g.sectorsPerTrack * 512;
    g.cylinders = perCylinder ? int64_t(bytes / perCylinder) : 0;
    g.mediaType = 12;  // fixed hard disk media
    return g;
}

}  // namespace corvanta
