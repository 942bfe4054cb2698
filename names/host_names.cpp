/*
 * Clears the names on the scanned records, then fills them again from two sources in a fixed
 * order. As each drive opens, the metadata volumes of its LVM repositories are applied, and its
 * partitions, or the whole drive when it has none, are noted as places that may hold the host
 * database. One search then covers the places of all drives, and what it finds fills the gaps.
 * Problems from both sources collect as warnings and do not stop the rest.
 */
#include "names/host_names.h"

#include <algorithm>
#include <map>
#include <memory>

#include "lvm/volume_group.h"
#include "names/host_database_search.h"
#include "names/host_text.h"
#include "names/metadata_volume.h"
#include "storage/drive_access.h"

namespace corvanta {

namespace {

std::string DriveText(const HardDriveInfo& drive) { return drive.name + " (" + drive.devicePath + ")"; }

bool Named(const StorageRepositoryInfo& r) { return r.type == kRepositoryLvm || r.type == kRepositoryExt; }

template <typename Fn>
void ForEachRepository(StorageTable& table, Fn fn) {
    // Both counts are clipped to the slots there are, so a larger count cannot index past the end.
    for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d) {
        HardDriveInfo& drive = table[d];
        for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) fn(drive, drive.repositories[size_t(r)]);
    }
}

// Disks are matched by the uuid in their location. A live slot wins even for a record marked
// deleted, while a freed slot names only a deleted record.
void ApplyMetadataVolume(StorageRepositoryInfo& repository, const MetadataVolume& mgt) {
    repository.names = mgt.repository;
    std::map<std::string, const DiskNames*> byUuid, freed;
    for (const NamedDisk& disk : mgt.disks) byUuid.emplace(disk.uuid, &disk.names);
    for (const NamedDisk& disk : mgt.deletedDisks) freed.emplace(disk.uuid, &disk.names);
    for (int i = 0; i < repository.vhds.Count(); ++i) {
        VhdInfo& vhd = *repository.vhds.Get(i);
        const std::string uuid = UuidOfLocation(vhd.location);
        if (auto it = byUuid.find(uuid); it != byUuid.end()) vhd.names = *it->second;
        // A deleted disk's slot was freed with it, its names still in it.
        else if (auto gone = freed.find(uuid); vhd.deleted && gone != freed.end()) vhd.names = *gone->second;
    }
}

void ReadMetadataVolumes(HardDriveInfo& drive, Drive* opened, std::vector<std::string>& warnings) {
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
        StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
        if (repository.type != kRepositoryLvm) continue;
        ImageMap map = NamedVolumeImageMap(repository, SelectVolumeGroup(repository.metadata), "MGT");
        if (map.Empty()) continue;  // many repositories have none
        MetadataVolume mgt = ReadMetadataVolume(opened, map);
        if (!mgt.problem.empty())
            warnings.push_back(DriveText(drive) + ": " + repository.name + ": its metadata volume " +
                               (mgt.disks.empty() ? "gives no names: " : "gives some names: ") + mgt.problem);
        // Applied even after a problem, since some slots may have been read; a volume that gave
        // nothing leaves the names empty.
        ApplyMetadataVolume(repository, mgt);
    }
}

void ApplyDatabase(StorageRepositoryInfo& repository, const HostDatabase& db) {
    if (repository.names.label.empty() && repository.names.description.empty()) {
        if (auto it = db.repositories.find(UuidKey(repository.uuid)); it != db.repositories.end())
            repository.names = it->second;
    }
    for (int i = 0; i < repository.vhds.Count(); ++i) {
        VhdInfo& vhd = *repository.vhds.Get(i);
        auto it = db.disks.find(UuidOfLocation(vhd.location));
        if (it == db.disks.end()) continue;
        if (!vhd.names.fromMetadataVolume) vhd.names = it->second;
        // Taken in both cases, as the metadata volume's slots give no VMs.
        vhd.names.vms = it->second.vms;
        // A raw disk's volume is rounded up to whole extents; the host knows the disk's own size.
        const uint64_t size = it->second.virtualSize;
        // For example, a 10,241,024-byte disk in a 12 MiB volume gets 20,002 sectors. A size of
        // zero, one that is not whole sectors or one larger than the volume is ignored.
        if (vhd.format == DiskFormat::kRaw && size > 0 && size % 512 == 0 && size <= vhd.volumeBytes) {
            vhd.sectorCount = size / 512;
            vhd.footer.currentSize = vhd.footer.originalSize = size;
        }
    }
}

}  // namespace

NameReport AttachHostNames(StorageTable& table) {
    NameReport report;
    bool anyNamed = false;
    ForEachRepository(table, [&](HardDriveInfo&, StorageRepositoryInfo& r) {
        r.names = {};
        for (int i = 0; i < r.vhds.Count(); ++i) r.vhds.Get(i)->names = {};
        anyNamed = anyNamed || Named(r);
    });
    if (!anyNamed) return report;

    std::vector<std::unique_ptr<Drive>> drives;
    std::vector<DatabasePlace> places;
    for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d) {
        HardDriveInfo& drive = table[d];
        std::unique_ptr<Drive> opened = OpenDrive(drive.driveNumber);
        if (!opened) continue;  // the scan's own report says why
        ReadMetadataVolumes(drive, opened.get(), report.warnings);
        auto place = [&](uint64_t first, uint64_t count, const std::string& what) {
            if (count == 0 || first >= drive.sectorCount) return;
            // Subtracting before adding avoids overflow and clips to the drive: 1000 sectors from
            // 2048 on a drive of 2500 end at 2048 + 452 - 1 = 2499.
            uint64_t last = first + std::min(count, drive.sectorCount - first) - 1;
            places.push_back({opened.get(), first, last, DriveText(drive) + ", " + what});
        };
        if (drive.partitionCount > 0) {
            for (int p = 0; p < drive.partitionCount && p < kMaxDrivePartitions; ++p) {
                const PartitionEntry& entry = drive.partitions[size_t(p)];
                place(entry.startSector, entry.sectorCount, entry.name);
            }
        } else {
            place(0, drive.sectorCount, "the whole drive");
        }
        // Only the pointer moves, so the Drive addresses already in places stay valid; they are
        // used until the search returns.
        drives.push_back(std::move(opened));
    }
    DatabaseSearch search = FindHostDatabase(places);
    // Kept even when a database was found: they may tell of newer copies that failed, or carry
    // notes on the one used.
    report.warnings.insert(report.warnings.end(), search.problems.begin(), search.problems.end());
    if (!search.database) return report;
    report.databaseSource = search.source;
    ApplyHostDatabase(table, *search.database);
    return report;
}

// Clears nothing first: a repository label already set stays, but a listed disk without metadata
// volume names is overwritten.
void ApplyHostDatabase(StorageTable& table, const HostDatabase& database) {
    ForEachRepository(table, [&](HardDriveInfo&, StorageRepositoryInfo& r) {
        if (Named(r)) ApplyDatabase(r, database);
    });
}

}  // namespace corvanta
