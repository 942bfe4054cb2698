#include "scan/scan_jobs.h"

#include "scan/repository_scan.h"

namespace corvanta {

void DiscardScanResults(HardDriveInfo& drive) {
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) drive.repositories[size_t(r)].vhds.Clear();
    drive.repositoryCount = 0;
    drive.scanned = 0;
}

ScanJobResult RunQuickScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                           const ScanRunner::ProgressFn& onProgress) {
    ScanRunResult run = runner.Run(
        [&](PercentCell& percent, CancelFlag& cancel) {
            return ScanStorageRepositories(drive.repositoryCount, cancel, drive.driveNumber, drive.repositories,
                                           percent, partitionIndex);
        },
        onProgress);
    ScanJobResult job{run.result, run.cancelled};
    if (run.cancelled) {
        DiscardScanResults(drive);
    } else if (run.result == 0) {
        drive.scanned = 1;
    }
    return job;
}

}  // namespace corvanta
