#pragma once
// The full scan: VHD images found anywhere in a range of a drive, without any help
// from repository metadata, by pairing each image's footer copy with its footer.

#include <cstdint>
#include <utility>
#include <vector>

#include "scan/protocol.h"
#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

// 256 MiB: the unit of progress.
inline constexpr uint64_t kFullScanChunkSectors = 524288;

struct FullScanOptions {
    uint64_t chunkSectors = kFullScanChunkSectors;
    // Filled when a read of the range fails: the first sector that could not be read.
    uint64_t* failedSector = nullptr;
    // Filled with the areas the drive knew to be unreadable (a rescue map's holes),
    // passed over: images there are not found. First and last sector of each.
    std::vector<std::pair<uint64_t, uint64_t>>* passedOver = nullptr;
};

// Examines every sector of drive N from firstSector on for sectorCount sectors and
// fills `list` with the images found (in the order their footers were met). 0, or
// 2 when the drive cannot be opened or a sector of the range cannot be read (the
// images found before it stay in the list, with their details). Throws
// ScanCancelled at a checkpoint.
int ScanHardDiskFull(VhdList& list, uint32_t driveNumber, uint64_t firstSector, uint64_t sectorCount,
                     CancelFlag& cancel, PercentCell& percent, const FullScanOptions& options = {});

// Reads each found image's footer copy and header, its parent among the list and
// the partitions inside it. 0, or 2 after a message when a record cannot be read.
int GetVHDInfoFullScan(Drive* drive, VhdList& list);

}  // namespace corvanta
