#pragma once
// A disk read in place: a VHD chain merged, a raw disk, or one partition of either,
// read at any offset and length, by blocks rather than sector by sector. Safe for
// concurrent reads (each read keeps its own state). An unreadable sector is reported
// as such, never passed off as zeros unless asked to be; a missing parent is known
// before the first read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/copy_report.h"
#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// A part of a disk (a partition): from byte `start` for `bytes`. A window of 0 bytes
// is an empty part, never "the whole disk".
struct ByteWindow {
    uint64_t start = 0;
    uint64_t bytes = 0;
};

// The window of a partition entry, its sector numbers turned into bytes without
// wrapping (a start past any disk stays past it).
ByteWindow PartitionWindow(uint64_t startSector, uint64_t sectorCount);

struct DiskReadOutcome {
    int error = 0;                   // 0, or EIO
    std::vector<uint64_t> unreadable;  // drive sectors that could not be read (the first ones)
    uint64_t unreadableCount = 0;
    std::vector<std::pair<uint64_t, uint64_t>> unreadableAreas;  // the same as areas (first, last), the first ones
    uint64_t areasLeftOut = 0;
    uint64_t sectorsWithoutParent = 0;  // read as zeros: the chain's parent is missing
    // Blocks whose bitmap could not be read: their sectors are a guess (the image's
    // own where readable and not blank, else the parent's), which fails the read
    // unless zeros were asked for, as an unreadable sector does.
    std::vector<UncertainBlock> uncertainBlocks;
    // Sectors the image's block table places outside its volume or file.
    uint64_t outsideCount = 0;
    std::vector<uint64_t> outsideSectors;  // image sectors
    std::vector<CopyReport::OutsideRun> outsideRuns;  // the same as runs of virtual sectors
    uint64_t outsideRunsLeftOut = 0;
};

class DiskReader {
public:
    // The disk of `chain` (which must stay alive with the drive), or the part of it
    // `window` names (a partition), as far as the disk reaches. With `zeros`,
    // unreadable sectors read as zeros (and are still reported) instead of failing
    // the read.
    DiskReader(Drive* drive, VhdChain chain, std::optional<ByteWindow> window = std::nullopt, bool zeros = false);

    uint64_t Size() const { return size_; }
    // The chain ends in a differencing image: what it does not hold reads as zeros.
    bool ParentMissing() const;
    // Of the disk (or window), the sectors that read as zeros because the parent is
    // missing, counted from the chain (0 when the chain is whole).
    uint64_t SectorsWithoutParent() const;
    // Reads up to `length` bytes at `offset` (nothing past Size()). Returns the bytes
    // placed in `out`; `outcome.error` is EIO when a sector could not be read and
    // zeros were not asked for.
    size_t Read(uint64_t offset, size_t length, uint8_t* out, DiskReadOutcome& outcome) const;

    // Which parts of [offset, offset + length) some image of the chain holds ("data"),
    // and which none does (they read as zeros), a block of the disk's first image at
    // a time: readers skip what is not there.
    struct Extent {
        uint64_t offset = 0;
        uint64_t length = 0;
        bool data = true;
    };
    std::vector<Extent> Extents(uint64_t offset, uint64_t length) const;

private:
    Drive* drive_;
    VhdChain chain_;
    uint64_t start_;
    uint64_t size_;
    bool zeros_;
};

}  // namespace corvanta
