/*
 * Turns one drive into filled repository slots by gathering every volume or file of a repository
 * as a CandidatePlace and handing the places to ListRepositoryDisks. ScanStorageRepositories picks
 * the ranges to look at and gives each to ScanPartition, while a folder drive goes to
 * ScanFolderRepository, which recasts its entries as an ExtListing so both kinds share
 * AddFilePlaces. The slot at index `found` is lent to each range in turn and kept only when
 * ScanPartition returns 0. Reasons are collected with their range first and get a repository name
 * after the slot has one.
 */
#include "scan/repository_scan.h"

#include "scan/scan_ranges.h"

#include <functional>
#include <memory>

#include "ext/repository_files.h"
#include "scan/repository_disks.h"
#include "scan/repository_history.h"
#include "lvm/repository_metadata.h"
#include "lvm/volume_group.h"
#include "partitions/partition_table.h"
#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/folder_drive.h"
#include "storage/md_arrays.h"
#include "storage/notice.h"
#include "storage/trace.h"
#include "vhd/repository_vhd.h"

namespace corvanta {

namespace {

// The percentage once range f (from 0) of e is finished, rounded to nearest: f = 1 of e = 3 gives
// 66.67 + 0.5, cut to 67. e must not be 0.
int32_t EndProgress(int e, int f) { return int32_t(double(f + 1) * 100.0 / e + 0.5); }

// The files of a file-based repository (an EXT repository's file system, or a folder
// drive) as places, by the files' rules; what is not a file goes to `others`. A file
// the folder names but whose inode or block map cannot be read may be a disk others
// need: `unreadable` is told of it, never dropped in silence.
void AddFilePlaces(ExtListing& listing, std::vector<CandidatePlace>& places, std::vector<OtherVolume>& others,
                   const std::function<void(const ExtFileFailure&)>& unreadable) {
    // The map is moved out of the file, so `file` must not be asked for it afterwards; the name is
    // copied and still serves the test for `counted` below.
    for (ExtFile& file : listing.files) {
        CandidatePlace place{std::move(file.map), file.firstSector, file.lastSector, file.name};
        place.kind = ClassifyFile(place.location);
        place.examined = place.kind == VolumeKind::kVhd;
        // The length test keeps a file called just ".vhd" out of the progress count and keeps the
        // subtraction from wrapping on shorter names. The comparison is case-sensitive.
        place.counted = file.name.size() > 4 && file.name.compare(file.name.size() - 4, 4, ".vhd") == 0;
        place.isFile = true;
        place.bytes = file.size;
        places.push_back(std::move(place));
    }
    for (const std::string& folder : listing.folders)
        others.push_back({folder, 0, VolumeKindText(VolumeKind::kFolder, folder), true});
    for (const std::string& entry : listing.otherEntries)
        others.push_back({entry, 0, "neither a regular file nor a folder"});
    // A failed file whose name is known and is of no disk kind is merely listed with its error;
    // the rest go to the callback, as a disk may be lost with them.
    for (const ExtFileFailure& failure : listing.failures) {
        // A file known only by its place in the folder may be a disk too.
        if (failure.nameUnknown || IsDiskKind(ClassifyFile(failure.name)))
            unreadable(failure);
        else
            others.push_back({failure.name, 0, failure.what});
    }
}

// A folder drive's entries as a file system's listing: each file lies in one run from
// its place's first sector.
ExtListing FolderListing(const std::vector<FolderEntry>& entries) {
    ExtListing listing;
    listing.opened = true;
    for (const FolderEntry& e : entries) {
        if (e.folder) {
            listing.folders.push_back(e.name);
        } else if (!e.regular) {
            listing.otherEntries.push_back(e.name);
        } else {
            // Rounded up to whole sectors: 513 bytes take 2, 512 take 1 and an empty file takes 0.
            const uint64_t sectors = (e.bytes + 511) / 512;
            ExtFile file;
            file.name = e.name;
            file.size = e.bytes;
            // An empty file gets an empty map instead of a run of length 0.
            file.map = sectors ? ImageMap({{0, sectors, e.firstSector}}) : ImageMap();
            file.firstSector = e.firstSector;
            // An empty file is counted as one sector here, so that its last sector equals its
            // first and does not fall before it.
            file.lastSector = e.firstSector + std::max<uint64_t>(sectors, 1) - 1;
            listing.files.push_back(std::move(file));
        }
    }
    return listing;
}

}  // namespace



int ScanPartition(StorageRepositoryInfo& slot, PercentCell& percent, Drive* drive, uint32_t driveNumber,
                  uint64_t firstSector, uint64_t lastSector, CancelFlag& cancel, int e, int f, ScanReasons* reasons) {
    auto cancelEvent = OpenOrNotify(kCancelEventName, "ScanPartition: event_cancel open failed");
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanPartition: event_progress open failed");
    // Used by the returns that list no disks. A range that holds a repository reports through the
    // hook given to ListRepositoryDisks instead.
    auto endProgress = [&] { PostProgress(percent, EndProgress(e, f), progressEvent.get()); };
    auto because = [&](ScanReason::Kind kind, uint64_t sector, std::string detail) {
        if (reasons) reasons->push_back({kind, firstSector, lastSector, sector, std::move(detail), {}, {}});
    };

    // The metadata goes into the caller's slot before the kind is known, so a slot may have been
    // written to even when the result is 1 or 2; callers must go by the return value.
    RepositoryMetadata found = ReadRepositoryMetadata(drive, firstSector, lastSector, cancel, slot);
    if (found.kind == RepositoryKind::kUnreadable || found.kind == RepositoryKind::kReaderError) {
        if (found.kind == RepositoryKind::kUnreadable)
            because(ScanReason::Kind::kUnreadableRange, found.unreadableSector, {});
        else
            because(ScanReason::Kind::kReaderError, 0, found.readerError);
        endProgress();
        return 2;
    }
    // No repository here is an ordinary answer, so no reason is recorded for it.
    if (found.kind != RepositoryKind::kLvm && found.kind != RepositoryKind::kExt) {
        endProgress();
        return 1;
    }
    // A removed repository begins where its physical volume did.
    slot.firstSector = found.destroyed ? found.pvSector : firstSector;
    // The bounds are set before any place is built, because RepositoryHistory needs the slot's
    // firstSector.
    slot.lastSector = lastSector;
    slot.metadataWarning = found.olderCopyWarning;
    slot.type = found.kind == RepositoryKind::kLvm ? kRepositoryLvm : kRepositoryExt;
    slot.largeBlock = found.largeBlock;
    slot.xfs = false;
    // Lines for the repository's page are held here and not in the slot, since ListRepositoryDisks
    // empties slot.otherVolumes when it starts.
    std::vector<OtherVolume> extraOthers;
    const int vg = SelectVolumeGroup(slot.metadata);
    std::vector<CandidatePlace> places;
    slot.destroyed = found.destroyed;
    if (found.kind == RepositoryKind::kLvm) {
        // A destroyed repository's volumes are all gone: its history lists them.
        if (!found.destroyed) places = VolumePlaces(slot, vg);
        // Deleted volumes join behind the live ones; for a destroyed repository they are the only
        // places.
        for (CandidatePlace& place : DeletedPlaces(RepositoryHistory(drive, slot, found, cancel), drive, extraOthers))
            places.push_back(std::move(place));
    } else {
        // The files of the repository's file system, read without a mount.
        ExtListing listing = ListExtFiles(drive, ExtRepositoryVolumeMap(slot, vg), &cancel);
        slot.xfs = listing.xfs;
        // A file system error does not end the scan: it is recorded, and whatever files the
        // listing still holds are added below.
        if (!listing.error.empty()) because(ScanReason::Kind::kFileSystem, listing.errorSector.value_or(0), listing.error);
        AddFilePlaces(listing, places, extraOthers, [&](const ExtFileFailure& failure) {
            if (reasons)
                reasons->push_back({ScanReason::Kind::kUnreadableFile, firstSector, lastSector,
                                    failure.unreadableSector.value_or(0), failure.what, {}, failure.name});
        });
    }
    DiskListingHooks hooks;
    // Range f's share of the bar starts at f * 100 / e and grows by j of n places. With e = 4, f =
    // 1, j = 5 and n = 10 that is 25 + 500 / 40 = 37 in whole numbers. The hook runs after a
    // counted place, so n is at least 1.
    hooks.progress = [&](int j, int n) {
        PostProgress(percent, f * 100 / e + j * 100 / (n * e), progressEvent.get());
    };
    // The listing knows the image but not the range being scanned, so the range is stamped on
    // here. The repository name follows in scanInto, once the slot is accepted.
    hooks.because = [&](ScanReason reason) {
        reason.firstSector = firstSector;
        reason.lastSector = lastSector;
        if (reasons) reasons->push_back(std::move(reason));
    };
    ListRepositoryDisks(slot, drive, std::move(places), cancel, hooks);
    slot.otherVolumes.insert(slot.otherVolumes.end(), extraOthers.begin(), extraOthers.end());
    return 0;
}

// The drive must be a folder drive: the result of FolderEntries is dereferenced untested, and
// ScanStorageRepositories checks it before calling.
void ScanFolderRepository(StorageRepositoryInfo& slot, PercentCell& percent, Drive* drive, CancelFlag& cancel,
                          ScanReasons* reasons) {
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanPartition: event_progress open failed");
    const std::vector<FolderEntry>& entries = *drive->FolderEntries();
    slot.type = kRepositoryFolder;
    // A folder has no LVM metadata, and the slot may still hold an earlier scan's, so these fields
    // are reset by hand.
    slot.metadata = Json::Value();
    slot.metadataWarning.clear();
    slot.destroyed = false;
    slot.largeBlock = false;
    slot.xfs = false;
    slot.folderBytes = 0;
    slot.firstSector = kFolderEntrySectors;
    // One block of kFolderEntrySectors for each entry, after a first block left out of the range.
    // Three entries end at 4 * kFolderEntrySectors - 1; with no entries the last sector is one
    // before the first.
    slot.lastSector = (entries.size() + 1) * kFolderEntrySectors - 1;
    for (const FolderEntry& e : entries)
        if (e.regular) slot.folderBytes += e.bytes;
    ExtListing listing = FolderListing(entries);
    std::vector<CandidatePlace> places;
    std::vector<OtherVolume> extraOthers;
    // FolderListing records no failures, so the callback has nothing to do.
    AddFilePlaces(listing, places, extraOthers, [](const ExtFileFailure&) {});
    DiskListingHooks hooks;
    hooks.progress = [&](int j, int n) { PostProgress(percent, j * 100 / n, progressEvent.get()); };
    hooks.because = [&](ScanReason reason) {
        reason.firstSector = slot.firstSector;
        reason.lastSector = slot.lastSector;
        if (reasons) reasons->push_back(std::move(reason));
    };
    ListRepositoryDisks(slot, drive, std::move(places), cancel, hooks);
    slot.otherVolumes.insert(slot.otherVolumes.end(), extraOthers.begin(), extraOthers.end());
}

int ScanStorageRepositories(int32_t& repositoryCount, CancelFlag& cancel, uint32_t driveNumber, RepositorySlots& slots,
                            PercentCell& percent, int32_t selection, ScanReasons* reasons) {
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanStorageRepositories: event_progress open failed");
    percent.store(0);
    if (ReadAsMdArray(driveNumber)) {
        // Its repositories are the array's: they are found on the array's drive.
        repositoryCount = 0;
        PostProgress(percent, 100, progressEvent.get());
        return 0;
    }
    std::unique_ptr<Drive> drive = OpenDrive(driveNumber);
    if (!drive) return 2;
    // The whole drive is given as the range, since no partition bounds are known yet. It returns 2
    // so that callers can return its result directly.
    auto tableUnreadable = [&](uint64_t sector) {
        if (reasons)
            reasons->push_back({ScanReason::Kind::kUnreadableRange, 0, UINT64_MAX, sector, "partition table", {}, {}});
        return 2;
    };
    // Tested before sector 0 is read, because a folder drive is taken as files and its partition
    // table is never looked for.
    if (drive->FolderEntries()) {
        ScanFolderRepository(slots[0], percent, drive.get(), cancel, reasons);
        slots[0].name = FormatDisplayName("SR %03lld", 0);
        if (reasons)
            for (ScanReason& r : *reasons) r.repository = slots[0].name;
        repositoryCount = 1;
        PostProgress(percent, 100, progressEvent.get());
        return 0;
    }
    uint8_t sector0[512];
    if (ReadSector(drive.get(), 0, sector0) != 0) return tableUnreadable(0);

    int found = 0;
    // A found repository takes the current slot; a 51st has no slot and is not recorded.
    auto scanInto = [&](uint64_t first, uint64_t last, int e, int f) {
        if (found >= kRepositorySlots) return;
        StorageRepositoryInfo& slot = slots[size_t(found)];
        // Marks where this range's reasons begin, so that only those get its name: with 2 present
        // before and 1 added, index 2 alone is named. Reasons from a range without a repository
        // stay unnamed.
        size_t before = reasons ? reasons->size() : 0;
        // On any other result `found` stays put, so the next range reuses the slot and the names
        // run on without gaps.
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
            // An empty entry is passed over, as its last sector would come out before its first. A
            // selection beyond the list likewise scans nothing, and the result is 0 with no
            // repositories.
            if (p.sectorCount > 0) scanInto(p.startSector, p.startSector + p.sectorCount - 1, 1, 0);
        }
    } else {
        // The unreadable sector is tested before the table's problem and the ranges, so neither is
        // used when a table sector could not be read.
        QuickScanTable table = QuickScanRanges(drive.get(), sector0);
        if (table.unreadableSector) return tableUnreadable(*table.unreadableSector);
        if (!table.problem.empty()) {
            if (reasons) reasons->push_back({ScanReason::Kind::kPartitionTable, 0, UINT64_MAX, 0, table.problem, {}, {}});
            return 2;
        }
        const auto& ranges = table.ranges;
        const int e = int(ranges.size());
        // One range's failure does not stop the others or change the final 0; it shows only in
        // `reasons`.
        for (int j = 0; j < e; ++j) scanInto(ranges[size_t(j)].first, ranges[size_t(j)].second, e, j);
    }
    repositoryCount = found;
    // The drive is closed before 100 is posted, so whoever sees the finished percentage does not
    // find it still held by this scan.
    drive.reset();
    PostProgress(percent, 100, progressEvent.get());
    return 0;
}

}  // namespace corvanta
