#include "files/damage_report.h"

#include <algorithm>
#include <set>

#include "files/guest_file_system.h"
#include "files/guest_source.h"

namespace corvanta {

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr int kDeepest = 64;
constexpr size_t kMostEntries = 1000000;

struct Walk {
    GuestFileSystem& fs;
    ReadLog& log;
    PartLoss& part;
    std::set<uint64_t> visited;
    size_t entries = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kPiece);

    void File(const GuestEntry& e, const std::string& path) {
        std::string error;
        const uint64_t before = log.Count();
        auto file = fs.OpenEntry(e, "", error);
        if (file)
            for (uint64_t at = 0; at < file->Size();) {
                const size_t got = file->ReadAt(at, std::span<uint8_t>(buffer.data(), size_t(std::min<uint64_t>(kPiece, file->Size() - at))));
                if (got == 0) break;
                at += got;
            }
        if (const uint64_t met = log.Count() - before; met > 0)
            part.entries.push_back({path, false, std::min<uint64_t>(met * 512, file ? file->Size() : e.size)});
    }

    void Folder(const GuestEntry& folder, const std::string& path, int depth) {
        if (depth > kDeepest || !visited.insert(folder.id).second) return;
        std::vector<GuestEntry> list;
        std::string error;
        const uint64_t before = log.Count();
        fs.ListEntries(folder, false, list, error);
        if (log.Count() > before) part.entries.push_back({path.empty() ? "/" : path, true, 0});
        for (const GuestEntry& e : list) {
            if (++entries > kMostEntries) return;
            const std::string child = path + "/" + e.name;
            if (e.type == EntryType::kFolder) Folder(e, child, depth + 1);
            else if (e.type == EntryType::kFile) File(e, child);
        }
    }
};

void ReadFiles(const HardDriveInfo& drive, NodeKind kind, const NodeRef& ref, PartLoss& part, DamageReport& report) {
    GuestSource source = OpenGuestSource(drive, kind, ref);
    if (!source.drive) {
        part.fileSystem = source.error;
        return;
    }
    std::string why;
    auto fs = OpenGuestFileSystem(source.drive, why);
    if (!fs) {
        part.fileSystem = "no file system read: " + why;
        return;
    }
    part.fileSystem = fs->Info().type;
    Walk walk{*fs, *source.log, part, {}};
    walk.Folder(fs->Top(), "", 0);
    if (walk.entries > kMostEntries) {
        report.complete = false;
        report.notes.push_back(part.name + ": more than " + std::to_string(kMostEntries) + " entries; the rest not looked at");
    }
}

}  // namespace

DamageReport ReportDamage(const StorageTable& table, int position, const RescueMap& map, int onlyRepository, int onlyDisk,
                          const std::function<void(const std::string&)>& progress) {
    DamageReport report;
    const HardDriveInfo& drive = table[position];
    const std::string d = std::to_string(drive.driveNumber);
    if (onlyRepository < 0)
        if (uint64_t n = map.UnrescuedWithin(0, 33)) report.structures.push_back({"the partition tables (sectors 0-33)", n});
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
        if (onlyRepository >= 0 && r != onlyRepository) continue;
        const StorageRepositoryInfo& sr = drive.repositories[size_t(r)];
        if (sr.type == kRepositoryLvm || sr.type == kRepositoryExt) {
            const uint64_t areaEnd = sr.firstSector + uint64_t(sr.metadataAreaOffset) + sr.metadataAreaSize;
            if (uint64_t n = map.UnrescuedWithin(sr.firstSector, areaEnd > sr.firstSector ? areaEnd - 1 : sr.firstSector))
                report.structures.push_back({sr.name + ": its LVM label and metadata area", n});
        }
        for (int v = 0; v < sr.vhds.Count(); ++v) {
            if (onlyDisk >= 0 && v != onlyDisk) continue;
            const VhdInfo& vhd = *sr.vhds.Get(v);
            DiskLoss disk;
            disk.name = sr.name + " " + vhd.name;
            disk.node = d + "/" + std::to_string(r) + "/" + std::to_string(v);
            if (progress) progress(disk.name);
            NodeRef ref;
            ref.drive = position;
            ref.repository = r;
            ref.vhd = v;
            ref.partition = -1;
            GuestSource whole = OpenGuestSource(drive, kNodeVhd, ref);
            if (!whole.drive) {
                disk.problem = whole.error;
                report.complete = false;
                report.disks.push_back(std::move(disk));
                continue;
            }
            ReadEveryDataByte(*whole.drive);
            disk.sectors = whole.log->Count();
            const std::vector<uint64_t> met = whole.log->SectorsSince(0);
            if (vhd.partitionCount > 0) {
                for (int p = 0; p < vhd.partitionCount && p < kMaxVhdPartitions; ++p) {
                    const PartitionEntry& entry = vhd.partitions[size_t(p)];
                    PartLoss part;
                    part.name = entry.name;
                    part.sectors = uint64_t(std::count_if(met.begin(), met.end(), [&](uint64_t s) {
                        return s >= entry.startInDisk && s - entry.startInDisk < entry.sectorCount;
                    }));
                    if (disk.sectors > 0) {
                        NodeRef pr = ref;
                        pr.partition = p;
                        ReadFiles(drive, kNodePartition, pr, part, report);
                    }
                    disk.parts.push_back(std::move(part));
                }
            } else if (disk.sectors > 0) {
                PartLoss part;
                part.name = "the whole disk";
                part.sectors = disk.sectors;
                ReadFiles(drive, kNodeVhd, ref, part, report);
                disk.parts.push_back(std::move(part));
            }
            if (disk.sectors > ReadLog::kKept && vhd.partitionCount > 0)
                report.notes.push_back(disk.name + ": more unreadable sectors than are kept; its partitions' counts are of the first " +
                                       std::to_string(ReadLog::kKept));
            report.disks.push_back(std::move(disk));
        }
    }
    return report;
}

}  // namespace corvanta
