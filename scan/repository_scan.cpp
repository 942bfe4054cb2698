#include "scan/repository_scan.h"

#include "scan/scan_ranges.h"

#include <memory>

#include "ext/vhd_files.h"
#include "lvm/repository_metadata.h"
#include "lvm/volume_group.h"
#include "partitions/partition_table.h"
#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/notice.h"
#include "storage/trace.h"
#include "vhd/repository_vhd.h"

namespace corvanta {

namespace {

int32_t EndProgress(int e, int f) { return int32_t(double(f + 1) * 100.0 / e + 0.5); }

}  // namespace

int ScanPartition(StorageRepositoryInfo& slot, PercentCell& percent, Drive* drive, uint32_t driveNumber,
                  uint64_t firstSector, uint64_t lastSector, CancelFlag& cancel, int e, int f, ScanReasons* reasons) {
    auto cancelEvent = OpenOrNotify(kCancelEventName, "ScanPartition: event_cancel open failed");
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanPartition: event_progress open failed");
    auto endProgress = [&] { PostProgress(percent, EndProgress(e, f), progressEvent.get()); };
    auto because = [&](ScanReason::Kind kind, uint64_t sector, std::string detail) {
        if (reasons) reasons->push_back({kind, firstSector, lastSector, sector, std::move(detail), {}, {}});
    };

    RepositoryMetadata found = ReadRepositoryMetadata(drive, firstSector, lastSector, cancel, slot);
    if (found.kind == RepositoryKind::kUnreadable || found.kind == RepositoryKind::kReaderError) {
        if (found.kind == RepositoryKind::kUnreadable)
            because(ScanReason::Kind::kUnreadableRange, found.unreadableSector, {});
        else
            because(ScanReason::Kind::kReaderError, 0, found.readerError);
        endProgress();
        return 2;
    }
    if (found.kind != RepositoryKind::kLvm && found.kind != RepositoryKind::kExt) {
        endProgress();
        return 1;
    }
    slot.firstSector = firstSector;
    slot.lastSector = lastSector;
    slot.metadataWarning = found.olderCopyWarning;
    slot.type = found.kind == RepositoryKind::kLvm ? kRepositoryLvm : kRepositoryExt;
    slot.vhds.Clear();
    const int vg = SelectVolumeGroup(slot.metadata);
    std::vector<CandidatePlace> places;
    if (found.kind == RepositoryKind::kLvm) {
        places = VolumePlaces(slot, vg);
    } else {
        // The files of the repository's file system, read without a mount.
        ExtListing listing = ListExtVhdFiles(drive, ExtRepositoryVolumeMap(slot, vg), &cancel);
        if (!listing.error.empty()) because(ScanReason::Kind::kFileSystem, listing.errorSector.value_or(0), listing.error);
        // A file the folder names but whose inode or block map cannot be read may be a
        // parent others need: never dropped in silence.
        for (const ExtFileFailure& failure : listing.failures)
            if (reasons)
                reasons->push_back({ScanReason::Kind::kUnreadableFile, firstSector, lastSector,
                                    failure.unreadableSector.value_or(0), failure.what, {}, failure.name});
        for (ExtVhdFile& file : listing.files)
            places.push_back({std::move(file.map), file.firstSector, file.lastSector, file.name});
    }
    CandidateImages candidates(drive, std::move(places));
    const int n = candidates.Count();
    for (int j = 0; j < n; ++j) {
        CancelCheckpoint(cancel);
        auto record = std::make_unique<VhdInfo>();
        if (ReadRepositoryVhd(*record, drive, j, candidates)) {
            slot.vhds.Append(std::move(record));
        } else if (VhdLoadResult load = candidates.LoadResult(j); load.outcome == VhdLoad::kUnreadable && reasons) {
            // The image may be there, and its children need it: never drop it in silence.
            reasons->push_back({ScanReason::Kind::kUnreadableImage, firstSector, lastSector, load.unreadableSector,
                                load.structure, {}, candidates.Place(j).location});
        }
        int32_t volumeProgress = f * 100 / e + (j + 1) * 100 / (n * e);
        PostProgress(percent, volumeProgress, progressEvent.get());
    }
    if (slot.vhds.Count() > 1) slot.vhds.Sort();
    for (int i = 0; i < slot.vhds.Count(); ++i) slot.vhds.Get(i)->name = FormatDisplayName("VHD %03lld", i);
    ResolveParentPositions(slot);
    return 0;
}

int ScanStorageRepositories(int32_t& repositoryCount, CancelFlag& cancel, uint32_t driveNumber, RepositorySlots& slots,
                            PercentCell& percent, int32_t selection, ScanReasons* reasons) {
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanStorageRepositories: event_progress open failed");
    percent.store(0);
    std::unique_ptr<Drive> drive = OpenDrive(driveNumber);
    if (!drive) return 2;
    auto tableUnreadable = [&](uint64_t sector) {
        if (reasons)
            reasons->push_back({ScanReason::Kind::kUnreadableRange, 0, UINT64_MAX, sector, "partition table", {}, {}});
        return 2;
    };
    uint8_t sector0[512];
    if (ReadSector(drive.get(), 0, sector0) != 0) return tableUnreadable(0);

    int found = 0;
    // A found repository takes the current slot; a 51st has no slot and is not recorded.
    auto scanInto = [&](uint64_t first, uint64_t last, int e, int f) {
        if (found >= kRepositorySlots) return;
        StorageRepositoryInfo& slot = slots[size_t(found)];
        size_t before = reasons ? reasons->size() : 0;
        if (ScanPartition(slot, percent, drive.get(), driveNumber, first, last, cancel, e, f, reasons) == 0) {
            slot.name = FormatDisplayName("SR %03lld", found);
            ++found;
            if (reasons)
                for (size_t i = before; i < reasons->size(); ++i) (*reasons)[i].repository = slot.name;
        }
    };

    if (selection >= 0) {
        // The partition the user chose from the drive's own list is the one scanned.
        HardDriveInfo layout;
        ReadPartitionTable(drive.get(), layout);
        if (selection < layout.partitionCount) {
            const PartitionEntry& p = layout.partitions[size_t(selection)];
            if (p.sectorCount > 0) scanInto(p.startSector, p.startSector + p.sectorCount - 1, 1, 0);
        }
    } else {
        auto ranges = QuickScanRanges(drive.get(), sector0);
        if (!ranges) return tableUnreadable(1);
        const int e = int(ranges->size());
        for (int j = 0; j < e; ++j) scanInto((*ranges)[size_t(j)].first, (*ranges)[size_t(j)].second, e, j);
    }
    repositoryCount = found;
    drive.reset();
    PostProgress(percent, 100, progressEvent.get());
    return 0;
}

}  // namespace corvanta
