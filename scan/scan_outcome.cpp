/*
 * Puts a finished scan job into words: a summary, problems, warnings and flags. Cancellation is
 * settled first and drops everything else, then reasons and metadata warnings are gathered, and
 * only then is the result code judged. A scan stopped at a known sector still gets a count of what
 * it found, while any other failure replaces the count with an error.
 */
#include "scan/scan_outcome.h"

namespace corvanta {

ScanOutcome DescribeScanOutcome(const HardDriveInfo& drive, const ScanJobResult& job, bool fullScan) {
    ScanOutcome outcome;
    const std::string driveText = drive.name + " (" + drive.devicePath + ")";
    if (job.cancelled) {
        outcome.cancelled = true;
        outcome.summary = "The scan of " + drive.name + " was interrupted; its results were discarded";
        return outcome;
    }
    for (const ScanReason& reason : job.reasons) outcome.problems.push_back(driveText + ": " + DescribeScanReason(reason));
    // Set from the reasons alone; a stop at an unreadable sector is told by stoppedEarly.
    outcome.lessThanHeld = !job.reasons.empty();
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r)
        if (const auto& repository = drive.repositories[size_t(r)]; !repository.metadataWarning.empty())
            outcome.warnings.push_back(driveText + ": " + repository.name + ": " + repository.metadataWarning);
    // Both tests are needed: a failure without a sector belongs to the next branch. There is no
    // return here, so the images found so far are still counted below.
    if (job.result != 0 && job.failedSector != UINT64_MAX) {
        outcome.stoppedEarly = true;
        outcome.problems.push_back("the full scan of " + driveText + " stopped: sector " +
                                   std::to_string(job.failedSector) +
                                   " cannot be read; only the images found before it are known");
    } else if (job.result != 0) {
        // Returns with the problems and warnings already gathered, so the causes are kept beside
        // the error.
        outcome.failed = true;
        outcome.summary = "error scanning " + driveText;
        return outcome;
    }
    if (fullScan) {
        // A full scan puts its images in slot 0, which is read only when counted. One image gives
        // "1 VHD", none gives "0 VHDs".
        int images = drive.repositoryCount > 0 ? drive.repositories[0].vhds.Count() : 0;
        outcome.summary = std::to_string(images) + (images == 1 ? " VHD" : " VHDs") + " found on " + drive.name;
    } else {
        outcome.summary = std::to_string(drive.repositoryCount) +
                          (drive.repositoryCount == 1 ? " storage repository" : " storage repositories") +
                          " found on " + drive.name;
    }
    return outcome;
}

}  // namespace corvanta
