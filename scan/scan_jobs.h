#pragma once
// A scan of one opened drive, run as the scan dialog runs it: on a worker thread,
// with progress reports, and with the results discarded when it is cancelled.

#include <cstdint>

#include "scan/scan_reasons.h"
#include "scan/scan_runner.h"
#include "storage/records.h"

namespace corvanta {

struct ScanJobResult {
    int result = 2;         // the routine's code
    bool cancelled = false; // results were discarded
    uint64_t failedSector = UINT64_MAX;  // full scan: the sector that could not be read
    ScanReasons reasons;                 // quick scan: why ranges or images gave less than they hold
};

// Quick scan of the drive (partitionIndex < 0: every partition). On success the
// drive is marked scanned.
ScanJobResult RunQuickScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                           const ScanRunner::ProgressFn& onProgress);

// Full scan of the whole drive, or of entry partitionIndex of its partition list.
// Afterwards slot 0 is the result ("SR 000", type Full Scan, the scanned range),
// counted when it holds an image, also when the scan failed part-way.
ScanJobResult RunFullScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                          const ScanRunner::ProgressFn& onProgress, uint64_t chunkSectors = 524288);

// What a cancelled scan leaves: no repositories, not scanned.
void DiscardScanResults(HardDriveInfo& drive);

}  // namespace corvanta
