/*
 * Runs a quick or full scan through a ScanRunner and turns its outcome into a ScanJobResult. The
 * scan writes straight into the caller's HardDriveInfo, so a cancelled run has to be undone with
 * DiscardScanResults before returning. A full scan also names the volume behind each image found,
 * while still on the runner, and then dresses slot 0 up as a repository so that its images can be
 * read like a quick scan's.
 */
#include "scan/scan_jobs.h"

#include "scan/full_scan.h"
#include "scan/repository_scan.h"
#include "scan/volume_images.h"
#include "lvm/volume_history.h"
#include "storage/drive_access.h"

namespace corvanta {

// The lists are cleared first because repositoryCount bounds the loop. The slots' names and
// metadata stay, but with a count of 0 they no longer belong to a result.
void DiscardScanResults(HardDriveInfo& drive) {
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) drive.repositories[size_t(r)].vhds.Clear();
    drive.repositoryCount = 0;
    drive.scanned = 0;
}

ScanJobResult RunQuickScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                           const ScanRunner::ProgressFn& onProgress) {
    ScanReasons reasons;
    ScanRunResult run = runner.Run(
        [&](PercentCell& percent, CancelFlag& cancel) {
            return ScanStorageRepositories(drive.repositoryCount, cancel, drive.driveNumber, drive.repositories,
                                           percent, partitionIndex, &reasons);
        },
        onProgress);
    // failedSector keeps its default UINT64_MAX, which DescribeScanOutcome takes to mean that no
    // sector stopped the scan.
    ScanJobResult job{run.result, run.cancelled};
    if (run.cancelled) {
        DiscardScanResults(drive);
        return job;
    }
    // Reached only when not cancelled, so a cancelled job carries no reasons; a failed one keeps
    // them to explain the failure.
    job.reasons = std::move(reasons);
    // On failure `scanned` keeps its earlier value, whereas RunFullScan sets it to 0.
    if (run.result == 0) drive.scanned = 1;
    return job;
}

namespace {

// A full scan's images read as the siblings will read them: each checked against the
// volumes every metadata version gives (departures from one plain run are said).
void NoteVolumesOfImages(uint32_t driveNumber, VhdList& list) {
    // The notes are an extra: with no images, no drive or no volumes the records are left as the
    // scan wrote them.
    if (list.Count() == 0) return;
    std::unique_ptr<Drive> drive = OpenDrive(driveNumber);
    if (!drive) return;
    const std::vector<VolumeImage> volumes = FindVolumeImages(drive.get());
    if (volumes.empty()) return;
    for (int i = 0; i < list.Count(); ++i) {
        VhdInfo& record = *list.Get(i);
        // Both ends count, so sectors 2048-4095 give 2048. The length is cut to 32 bits before it
        // is widened.
        const uint64_t extent = uint32_t(record.lastSector - record.firstSector + 1);
        // Live volumes come first: a deleted one is named only where no live volume is found for
        // the image's first sector.
        if (const VolumeImage* live = VolumeAt(volumes, record.firstSector)) {
            record.location = live->name;
        } else if (const VolumeImage* gone = DeletedVolumeBeginningAt(volumes, record.firstSector)) {
            record.location = gone->name;
            record.placeNote = "the volume " + gone->name + ", deleted: last listed by metadata " +
                               VersionText(gone->deleted->seqno, gone->deleted->creationTime) +
                               (gone->warning.empty() ? std::string() : "; " + gone->warning);
        } else {
            // The image matches no volume by its first sector, so the note tells of live volumes
            // within its extent, if there are any.
            record.placeNote = LiveVolumesWithin(volumes, record.firstSector, extent);
            // In space no version of the metadata gives to a volume: a disk of a
            // repository since made again over this one, whose own metadata is gone.
            if (record.placeNote.empty())
                record.placeNote = "drive sectors " + std::to_string(record.firstSector) + "-" +
                                   std::to_string(record.lastSector) +
                                   ", where no version of the drive's metadata lists a volume: a disk of an older "
                                   "repository made over by the one there now, or of space never given out";
        }
    }
}

}  // namespace

ScanJobResult RunFullScan(HardDriveInfo& drive, int32_t partitionIndex, ScanRunner& runner,
                          const ScanRunner::ProgressFn& onProgress, uint64_t chunkSectors) {
    uint64_t first = 0, count = drive.sectorCount;
    if (partitionIndex >= 0) {
        // An index past the list returns the default job, result 2, and leaves the drive
        // untouched.
        if (partitionIndex >= drive.partitionCount) return {};
        first = drive.partitions[size_t(partitionIndex)].startSector;
        count = drive.partitions[size_t(partitionIndex)].sectorCount;
    }
    StorageRepositoryInfo& slot = drive.repositories[0];
    ScanJobResult job;
    FullScanOptions options;
    options.chunkSectors = chunkSectors;
    // The scan writes through these pointers, so `job` and `passedOver` must outlive the run.
    options.failedSector = &job.failedSector;
    std::vector<std::pair<uint64_t, uint64_t>> passedOver;
    options.passedOver = &passedOver;
    ScanRunResult run = runner.Run(
        [&](PercentCell& percent, CancelFlag& cancel) {
            // The result is taken before the notes are made, so they cannot change it; a scan that
            // returns a failure gets its images noted too.
            const int result = ScanHardDiskFull(slot.vhds, drive.driveNumber, first, count, cancel, percent, options);
            NoteVolumesOfImages(drive.driveNumber, slot.vhds);
            return result;
        },
        onProgress);
    job.result = run.result;
    job.cancelled = run.cancelled;
    // Areas passed over become reasons without altering the result. Each runs from a to b, with a
    // also given as the sector to report.
    for (const auto& [a, b] : passedOver)
        job.reasons.push_back({ScanReason::Kind::kUnrescuedArea, a, b, a, {}, {}, {}});
    if (run.cancelled) {
        DiscardScanResults(drive);
        return job;
    }
    // Slot 0 may hold a repository from an earlier quick scan, so its identity and metadata are
    // replaced along with its range.
    slot.name = "SR 000";
    slot.type = kRepositoryFullScan;
    slot.uuid.clear();
    slot.metadata = Json::Value();
    slot.metadataAreaOffset = slot.metadataAreaSize = 0;
    slot.firstSector = first;
    // From 2048 with 1000 sectors the last is 3047. A count of 0 would give the sector before the
    // first, wrapping round when that is 0.
    slot.lastSector = count > 0 ? first + count - 1 : first;
    // Depends on the images alone, so those found before a failure remain reachable while
    // `scanned` says 0.
    drive.repositoryCount = slot.vhds.Count() > 0 ? 1 : 0;
    drive.scanned = run.result == 0 ? 1 : 0;
    return job;
}

}  // namespace corvanta
