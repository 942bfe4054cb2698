#pragma once
// A scan of one opened drive, run as the scan dialog runs it: on a worker thread,
// with progress reports, and with the results discarded when it is cancelled.

#include <cstdint>

#include "scan/scan_runner.h"
#include "storage/records.h"

namespace corvanta {

struct ScanJobResult {
    int result = 2;         // the routine's code
    bool cancelled = false; // results were discarded
};

// Quick scan of the drive (partitionIndex < 0: every partition). On success the
// drive is marked scanned.
ScanJobResult RunQuickScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                           const ScanRunner::ProgressFn& onProgress);

// What a cancelled scan leaves: no repositories, not scanned.
void DiscardScanResults(HardDriveInfo& drive);

}  // namespace corvanta
