#pragma once
// What a copy did: sectors that could not be read (written as zeros) and whether
// the output was written completely.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

// A block of a differencing image whose bitmap could not be read: its sectors came
// from the image where readable and not blank, else from the parent.
struct UncertainBlock {
    uint64_t imageSector = 0;   // drive sector of the image's first sector
    uint64_t block = 0;
    uint64_t bitmapSector = 0;  // drive sector of the block's bitmap
};

// "block 3 of the image at drive sector 45056: its bitmap (drive sector 45100) cannot be read"
inline std::string UncertainBlockText(const UncertainBlock& u) {
    return "block " + std::to_string(u.block) + " of the image at drive sector " + std::to_string(u.imageSector) +
           ": its bitmap (drive sector " + std::to_string(u.bitmapSector) + ") cannot be read";
}

struct CopyReport {
    uint64_t unreadableCount = 0;
    std::vector<uint64_t> unreadableSectors;  // drive sectors, the first kListed of them
    std::vector<UncertainBlock> uncertainBlocks;
    // A differencing image written without its parent: the sectors it does not hold
    // were written as zeros (raw export).
    bool parentMissing = false;
    uint64_t sectorsWithoutParent = 0;
    bool complete = false;
    std::string error;  // why the output is incomplete
    // What holds the incomplete output (NAME.partial, or the device written in
    // place), when anything was created.
    std::string incompleteFile;

    // Sectors the image's block table places outside its volume or file (no drive
    // sector holds them): written as zeros, named by their image sector.
    uint64_t outsideCount = 0;
    std::vector<uint64_t> outsideSectors;  // image sectors, the first kListed of them
    // The same in the disk's own terms: runs of virtual sectors, each with the image
    // sector of its first, the first kListed runs (where the reader knew them).
    struct OutsideRun {
        uint64_t virtualFirst = 0, virtualLast = 0, imageFirst = 0;
    };
    std::vector<OutsideRun> outsideRuns;
    uint64_t outsideRunsLeftOut = 0;

    // The unreadable sectors as areas of consecutive drive sectors (first, last), the
    // first kListed areas: a bad area of a rescue map is one area, not its sectors.
    std::vector<std::pair<uint64_t, uint64_t>> unreadableAreas;
    uint64_t areasLeftOut = 0;

    static constexpr size_t kListed = 64;
    void Unreadable(uint64_t driveSector) {
        ++unreadableCount;
        if (unreadableSectors.size() < kListed) unreadableSectors.push_back(driveSector);
        if (!unreadableAreas.empty() && unreadableAreas.back().second + 1 == driveSector) unreadableAreas.back().second = driveSector;
        else if (unreadableAreas.size() < kListed) unreadableAreas.push_back({driveSector, driveSector});
        else ++areasLeftOut;
    }
    // Another report's (or read's) unreadable sectors and areas added to this one's.
    void AddUnreadable(const std::vector<uint64_t>& sectors, const std::vector<std::pair<uint64_t, uint64_t>>& areas,
                       uint64_t otherAreasLeftOut, uint64_t count) {
        for (const auto& [a, b] : areas) {
            if (!unreadableAreas.empty() && unreadableAreas.back().second + 1 == a) unreadableAreas.back().second = b;
            else if (unreadableAreas.size() < kListed) unreadableAreas.push_back({a, b});
            else ++areasLeftOut;
        }
        areasLeftOut += otherAreasLeftOut;
        for (uint64_t s : sectors)
            if (unreadableSectors.size() < kListed) unreadableSectors.push_back(s);
        unreadableCount += count;
    }
    void AddUnreadable(const CopyReport& other) {
        AddUnreadable(other.unreadableSectors, other.unreadableAreas, other.areasLeftOut, other.unreadableCount);
    }
    void Outside(uint64_t imageSector, uint64_t virtualSector = UINT64_MAX) {
        ++outsideCount;
        if (outsideSectors.size() < kListed) outsideSectors.push_back(imageSector);
        if (virtualSector != UINT64_MAX) AddOutsideRun({virtualSector, virtualSector, imageSector}, 0);
    }
    void AddOutsideRun(const OutsideRun& run, uint64_t leftOut) {
        outsideRunsLeftOut += leftOut;
        if (!outsideRuns.empty()) {
            OutsideRun& last = outsideRuns.back();
            if (last.virtualLast + 1 == run.virtualFirst && last.imageFirst + (run.virtualFirst - last.virtualFirst) == run.imageFirst) {
                last.virtualLast = run.virtualLast;
                return;
            }
        }
        if (outsideRuns.size() < kListed) outsideRuns.push_back(run);
        else ++outsideRunsLeftOut;
    }
    // Why the image sector reads as zeros, for a person ("overwritten since metadata
    // version 8 by VHD-…"); empty: the block table's own fault.
    using OutsideReason = std::function<std::string(uint64_t imageSector)>;
    // "virtual sectors 24288-24575 and 3 more runs: overwritten since metadata version 8
    // by VHD-…" (each reason once), or where the reader did not know the virtual sectors,
    // "N sectors the block table places outside the image's volume or file (image
    // sectors a, b and 3 more)"; empty when there are none.
    std::string OutsideText(const OutsideReason& reason = nullptr) const;
    // "123, 456-511 and 7 more areas" for the summary line: each area once.
    std::string ListText() const;
};

// The end of a failure's message: what was left, and where.
inline std::string IncompleteText(const std::string& target, const CopyReport& report) {
    if (report.incompleteFile.empty()) return target + " was not written";
    if (report.incompleteFile == target || report.incompleteFile.rfind("/dev/", 0) == 0)
        return report.incompleteFile + " is incomplete";
    return target + " is incomplete; what was written is kept as " + report.incompleteFile;
}

// Called with the bytes of the source processed so far.
using ByteProgress = std::function<void(uint64_t bytesDone)>;

}  // namespace corvanta
