#include "scan/volume_images.h"

#include "scan/scan_ranges.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ext/vhd_files.h"
#include "lvm/repository_metadata.h"
#include "lvm/volume_group.h"
#include "partitions/partition_table.h"
#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"

namespace corvanta {

namespace {

// The ranges the quick scan would look at, and each entry of the partition list.
std::set<std::pair<uint64_t, uint64_t>> CandidateRanges(Drive* drive) {
    std::set<std::pair<uint64_t, uint64_t>> ranges;
    uint8_t sector0[512];
    if (ReadSector(drive, 0, sector0) != 0) return ranges;
    if (auto quick = QuickScanRanges(drive, sector0)) ranges.insert(quick->begin(), quick->end());
    HardDriveInfo layout;
    ReadPartitionTable(drive, layout);
    for (int p = 0; p < layout.partitionCount; ++p) {
        const PartitionEntry& e = layout.partitions[size_t(p)];
        if (e.sectorCount > 0) ranges.insert({e.startSector, e.startSector + e.sectorCount - 1});
    }
    return ranges;
}

}  // namespace

std::vector<VolumeImage> FindVolumeImages(Drive* drive) {
    std::vector<VolumeImage> volumes;
    CancelFlag never{0};
    for (const auto& [first, last] : CandidateRanges(drive)) {
        StorageRepositoryInfo slot;
        RepositoryMetadata found = ReadRepositoryMetadata(drive, first, last, never, slot);
        RepositoryKind kind = found.kind;
        if (kind != RepositoryKind::kLvm && kind != RepositoryKind::kExt) continue;
        slot.firstSector = first;
        slot.lastSector = last;
        int vg = SelectVolumeGroup(slot.metadata);
        if (kind == RepositoryKind::kExt) {
            // An EXT repository's files, each found by the drive sector of its byte 0.
            for (ExtVhdFile& file : ListExtVhdFiles(drive, ExtRepositoryVolumeMap(slot, vg)).files)
                volumes.push_back({file.firstSector, std::move(file.map), found.olderCopyWarning});
            continue;
        }
        for (VolumeFacts& v : ListVolumes(slot, vg))
            volumes.push_back({v.firstSector, std::move(v.map), found.olderCopyWarning});
    }
    return volumes;
}

ImageMap ImageAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector, uint64_t extent, std::string* warning) {
    const VolumeImage* match = nullptr;
    int matches = 0;
    for (const auto& v : volumes) {
        if (v.firstSector != firstSector) continue;
        // The same volume reached through two ranges counts once.
        if (match && match->map.Runs().size() == v.map.Runs().size() &&
            std::equal(v.map.Runs().begin(), v.map.Runs().end(), match->map.Runs().begin(),
                       [](const ImageRun& a, const ImageRun& b) {
                           return a.logicalStart == b.logicalStart && a.sectorCount == b.sectorCount &&
                                  a.driveStart == b.driveStart;
                       }))
            continue;
        match = &v;
        ++matches;
    }
    if (matches == 1 && !match->map.Empty()) {
        if (warning) *warning = match->warning;
        return match->map;
    }
    return ImageMap({{0, extent, firstSector}});
}

}  // namespace corvanta
