/*
 * Builds the list of images on a drive and answers lookups against it. FindVolumeImages gathers
 * folder files, EXT repository files, live LVM volumes and deleted ones into one vector, where a
 * set `deleted` field tells the last sort from the rest. The lookups return pointers into that
 * vector, so it must outlive them and stay unchanged meanwhile. ImageAt joins them: it tries a
 * live volume, then a deleted one, then a plain run of sectors with the live volumes' parts cut
 * out.
 */
#include "scan/volume_images.h"

#include "scan/scan_ranges.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ext/repository_files.h"
#include "lvm/repository_metadata.h"
#include "lvm/volume_group.h"
#include "lvm/volume_history.h"
#include "scan/repository_history.h"
#include "partitions/partition_table.h"
#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/folder_drive.h"

namespace corvanta {

namespace {

// The ranges the quick scan would look at, and each entry of the partition list.
std::set<std::pair<uint64_t, uint64_t>> CandidateRanges(Drive* drive) {
    // The set drops a partition that both readings report identically, but keeps ranges that
    // merely overlap, so one volume can still be found twice.
    std::set<std::pair<uint64_t, uint64_t>> ranges;
    uint8_t sector0[512];
    // Without sector 0 neither table can be read, so there are no candidates.
    if (ReadSector(drive, 0, sector0) != 0) return ranges;
    auto quick = QuickScanRanges(drive, sector0).ranges;
    ranges.insert(quick.begin(), quick.end());
    HardDriveInfo layout;
    ReadPartitionTable(drive, layout);
    for (int p = 0; p < layout.partitionCount; ++p) {
        const PartitionEntry& e = layout.partitions[size_t(p)];
        if (e.sectorCount > 0) ranges.insert({e.startSector, e.startSector + e.sectorCount - 1});
    }
    return ranges;
}

}  // namespace

// Live volumes of a repository are appended before its deleted ones, and the lookups below that
// take the first match depend on this order.
std::vector<VolumeImage> FindVolumeImages(Drive* drive) {
    std::vector<VolumeImage> volumes;
    if (const std::vector<FolderEntry>* entries = drive->FolderEntries()) {
        // A folder drive's files, each at its place.
        for (const FolderEntry& e : *entries) {
            // Rounds up so a partial last sector is included: 1000 bytes take 2 sectors. An empty
            // file gives 0 and is skipped.
            const uint64_t sectors = (e.bytes + 511) / 512;
            if (e.regular && sectors)
                volumes.push_back({e.firstSector, ImageMap({{0, sectors, e.firstSector}}), {}, e.name, e.bytes, 1, std::nullopt});
        }
        return volumes;
    }
    // The routines below require a cancel flag; this one is never set, so the search runs to its
    // end.
    CancelFlag never{0};
    int repository = 0;
    for (const auto& [first, last] : CandidateRanges(drive)) {
        StorageRepositoryInfo slot;
        RepositoryMetadata found = ReadRepositoryMetadata(drive, first, last, never, slot);
        RepositoryKind kind = found.kind;
        if (kind != RepositoryKind::kLvm && kind != RepositoryKind::kExt) continue;
        // For a destroyed repository the start comes from pvSector, not from the range. Both
        // bounds must be in place before the slot is handed to the listing calls below.
        slot.firstSector = found.destroyed ? found.pvSector : first;
        slot.lastSector = last;
        int vg = SelectVolumeGroup(slot.metadata);
        // Counted only for ranges that hold a repository. One reached through two ranges gets two
        // numbers.
        ++repository;
        if (kind == RepositoryKind::kExt) {
            // An EXT repository's files, each found by the drive sector of its byte 0.
            for (ExtFile& file : ListExtFiles(drive, ExtRepositoryVolumeMap(slot, vg)).files)
                volumes.push_back({file.firstSector, std::move(file.map), found.olderCopyWarning, std::move(file.name),
                                   file.size, repository, std::nullopt});
            continue;
        }
        // A destroyed repository contributes no live volumes; its volumes can come only from the
        // history below.
        if (!found.destroyed)
            for (VolumeFacts& v : ListVolumes(slot, vg, true))
                volumes.push_back({v.firstSector, std::move(v.map), found.olderCopyWarning, std::move(v.name),
                                   v.sectors * 512, repository, std::nullopt});
        for (DeletedVolume& d : RepositoryHistory(drive, slot, found, never).deleted) {
            // Must come before the map and name are moved out of `d` below.
            DeletedDisk facts = DeletedDiskOf(d);
            VolumeImage image{d.facts.firstSector, std::move(d.facts.map), DeletedWarning(facts),
                              std::move(d.facts.name), d.facts.sectors * 512, repository, std::nullopt};
            // Setting this marks the image as not live, so VolumeAt and RunLessLiveVolumes pass
            // over it. The move has to follow DeletedWarning, which still reads the facts.
            image.deleted = std::move(facts);
            volumes.push_back(std::move(image));
        }
    }
    return volumes;
}

namespace {

// Two maps match when their runs agree in number, order, image position, length and drive
// position.
bool SameRuns(const ImageMap& a, const ImageMap& b) {
    return a.Runs().size() == b.Runs().size() &&
           std::equal(a.Runs().begin(), a.Runs().end(), b.Runs().begin(), [](const ImageRun& x, const ImageRun& y) {
               return x.logicalStart == y.logicalStart && x.sectorCount == y.sectorCount && x.driveStart == y.driveStart;
           });
}

// One run of an image a full scan found, less the sectors live volumes hold now:
// they are another disk's bytes, not this image's. A run inside one volume is that
// volume's own data (an image kept inside a disk) and stays whole.
ImageMap RunLessLiveVolumes(const std::vector<VolumeImage>& volumes, uint64_t first, uint64_t extent, std::string& taken) {
    // An extent of 0 would make the subtraction below yield UINT64_MAX as the last sector, and the
    // empty run would seem to reach the drive's end.
    if (extent == 0) return ImageMap({{0, extent, first}});
    // Clamps a run whose end would wrap past 64 bits.
    const uint64_t last = first + extent - 1 < first ? UINT64_MAX : first + extent - 1;
    std::vector<std::pair<uint64_t, uint64_t>> cut;
    for (const VolumeImage& v : volumes) {
        if (v.deleted) continue;
        for (const ImageRun& r : v.map.Runs()) {
            // A hole occupies no drive sectors, so it can take none from the image.
            if (r.driveStart == ImageRun::kHole || r.sectorCount == 0) continue;
            const uint64_t a = r.driveStart, b = r.driveStart + r.sectorCount - 1;
            if (b < first || a > last) continue;
            if (a <= first && b >= last) return ImageMap({{0, extent, first}});
            // Cuts are counted from the image's start, both ends included. For first 1000 and
            // extent 100, a volume run at 1050 to 1200 gives x = 50 and y = 99.
            const uint64_t x = std::max(a, first) - first, y = std::min(b, last) - first;
            cut.push_back({x, y});
            // Only the text is limited in length; the cut itself is already recorded.
            if (taken.size() < 4096)
                taken += (taken.empty() ? "" : "; ") + std::string("sectors ") + std::to_string(x) + "-" + std::to_string(y) +
                         ": " + v.name + " holds them now";
        }
    }
    ImageMap whole({{0, extent, first}});
    if (cut.empty()) return whole;
    taken = "parts of this image lie in volumes the newest metadata gives to other disks (" + taken +
            "): those sectors read as unreadable, never as the other disk's bytes";
    return WithoutSectors(whole, cut);
}

}  // namespace

// Counts distinct volumes at the sector and answers only when there is exactly one, so an
// ambiguous start gives null. A volume with an empty map also gives null, since it has nothing to
// read.
const VolumeImage* VolumeAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector) {
    const VolumeImage* match = nullptr;
    int matches = 0;
    for (const auto& v : volumes) {
        if (v.firstSector != firstSector || v.deleted) continue;
        // The same volume reached through two ranges counts once.
        if (match && SameRuns(match->map, v.map)) continue;
        match = &v;
        ++matches;
    }
    // The count is tested first because `match` is null when nothing was found.
    return matches == 1 && !match->map.Empty() ? match : nullptr;
}

// Both parts of the key are needed, as one volume id may be described by several metadata
// versions. An empty map is not filtered out here.
const VolumeImage* DeletedVolumeAt(const std::vector<VolumeImage>& volumes, const std::string& volumeId, uint64_t seqno) {
    for (const auto& v : volumes)
        if (v.deleted && v.deleted->volumeId == volumeId && v.deleted->seqno == seqno) return &v;
    return nullptr;
}

// Takes the first match in list order and passes over entries with nothing left to read.
const VolumeImage* DeletedVolumeBeginningAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector) {
    // The history lists the live group's newest versions first.
    for (const auto& v : volumes)
        if (v.deleted && v.firstSector == firstSector && !v.map.Empty()) return &v;
    return nullptr;
}

// Deleted volumes are matched too, but a live one of the same name comes earlier in the list and
// wins.
const VolumeImage* VolumeNamed(const std::vector<VolumeImage>& volumes, const VolumeImage& beside,
                               const std::string& name) {
    for (const auto& v : volumes)
        if (v.repository == beside.repository && v.name == name) return &v;
    return nullptr;
}

// A given `warning` is overwritten on each path, with an empty string when there is nothing to
// say. `extent` matters only for the last path; a volume's own map sets its length otherwise.
ImageMap ImageAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector, uint64_t extent, std::string* warning) {
    if (const VolumeImage* match = VolumeAt(volumes, firstSector)) {
        if (warning) *warning = match->warning;
        return match->map;
    }
    if (const VolumeImage* gone = DeletedVolumeBeginningAt(volumes, firstSector)) {
        if (warning) *warning = "the deleted volume " + gone->name + (gone->warning.empty() ? "" : ": " + gone->warning);
        return gone->map;
    }
    std::string taken;
    ImageMap map = RunLessLiveVolumes(volumes, firstSector, extent, taken);
    if (warning) *warning = taken;
    return map;
}

// Runs the same cut as ImageAt's last path and keeps only the text. No volume lookup comes first,
// so the run is checked even where a volume begins at `firstSector`.
std::string LiveVolumesWithin(const std::vector<VolumeImage>& volumes, uint64_t firstSector, uint64_t extent) {
    std::string taken;
    RunLessLiveVolumes(volumes, firstSector, extent, taken);
    return taken;
}

}  // namespace corvanta
