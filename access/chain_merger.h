#pragma once
// The virtual disk of a chain (a VHD and its parents, perhaps ending in a raw disk),
// a range of sectors at a time: each sector from the first image of the chain that
// holds it, each image's part of a block read at once, unreadable sectors as zeros
// and reported. Exports and the random-access reader share it.

#include <cstdint>
#include <vector>

#include "access/copy_report.h"
#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// Reports a block whose bitmap could not be read.
void NoteUncertain(const VhdLocation& image, uint64_t block, const BlockBitmap& bitmap, CopyReport& report);

class ChainMerger {
public:
    // The chain must outlive the merger. A chain that ends in a differencing image
    // lacks that image's parent: report.parentMissing is set.
    ChainMerger(Drive* drive, const VhdChain& chain, CopyReport& report);
    ~ChainMerger();
    ChainMerger(const ChainMerger&) = delete;
    ChainMerger& operator=(const ChainMerger&) = delete;
    // Sectors start..end−1 into out; false when no image holds any of them (out is
    // then all zeros).
    bool Fill(uint64_t start, uint64_t end, uint8_t* out);
    // Sectors start..end−1 that no image of the chain holds, counted from the tables
    // and bitmaps alone (no data is read); a block no image allocates counts whole.
    uint64_t CountUnheld(uint64_t start, uint64_t end);
    struct Level;  // one image of the chain, with its last bitmap read

private:
    Drive* drive_;
    CopyReport& report_;
    std::vector<Level> levels_;
    std::vector<int> source_;
    std::vector<uint8_t> scratch_;
};

}  // namespace corvanta
