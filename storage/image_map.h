#pragma once
// Where the sectors of an image lie on a drive: one contiguous run for an image
// found by a full scan, the segments of a logical volume for a repository's VHD.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

struct ImageRun {
    uint64_t logicalStart = 0;  // first image sector of the run
    uint64_t sectorCount = 0;
    uint64_t driveStart = 0;    // drive sector holding logicalStart, or kHole
    // A run that lies on no drive sector and reads as zeros (a hole of a sparse file).
    static constexpr uint64_t kHole = UINT64_MAX;
};

class ImageMap {
public:
    ImageMap() = default;
    // Runs may come in any order; overlapping runs keep the first given.
    explicit ImageMap(std::vector<ImageRun> runs);
    // The image from driveStart on, as far as 64-bit sector numbers go.
    static ImageMap Contiguous(uint64_t driveStart);

    // Drive sector of image sector `logical`; false when no run maps it or it lies
    // in a hole.
    bool Map(uint64_t logical, uint64_t& drive) const;
    // Sectors from `logical` on that lie in one drive run (0 when unmapped).
    uint64_t RunLength(uint64_t logical) const;
    // Reads `count` image sectors into out (count × 512 bytes), holes as zeros: 0,
    // or 2 when any sector is unmapped or unreadable.
    int Read(Drive* drive, uint64_t logical, uint64_t count, uint8_t* out) const;
    int ReadSector(Drive* drive, uint64_t logical, uint8_t* out) const { return Read(drive, logical, 1, out); }
    // After a failed Read: the drive sector of the first of those image sectors that
    // is mapped but cannot be read. None when every sector reads, or when the first
    // failure is a sector no run maps (the image runs past its volume).
    std::optional<uint64_t> FirstUnreadable(Drive* drive, uint64_t logical, uint64_t count) const;

    const std::vector<ImageRun>& Runs() const { return runs_; }
    bool Empty() const { return runs_.empty(); }

private:
    const ImageRun* Find(uint64_t logical) const;
    std::vector<ImageRun> runs_;  // sorted by logicalStart, disjoint
};

}  // namespace corvanta
