#pragma once
// A drive's geometry: sector sizes from the kernel (or, for an image file, what its
// partition table shows), heads and sectors per track from the kernel where it gives
// them, else computed from the size as a VHD's are; cylinders always counted from the
// size, so a large disk's never wrap at 16 bits as the kernel's do.

#include <cstdint>

namespace corvanta {

struct DiskGeometry {
    int64_t cylinders = 0;
    uint32_t mediaType = 0;
    uint32_t tracksPerCylinder = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;          // logical
    uint32_t physicalBytesPerSector = 0;  // 0: not known
};

// The cylinders, heads and sectors per track the VHD format gives a disk of
// `bytes` (at most 65535 x 16 x 255).
void VhdStyleChs(uint64_t bytes, uint16_t& cylinders, uint8_t& heads, uint8_t& sectorsPerTrack);

// `reported` (what the drive said, zeros where it said nothing) completed for a disk
// of `bytes` whose logical sectors are `logicalSectorSize` bytes when the drive did
// not say.
DiskGeometry CompleteGeometry(DiskGeometry reported, uint64_t bytes, uint32_t logicalSectorSize);

}  // namespace corvanta
