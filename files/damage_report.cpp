#include "files/damage_report.h"

#include <algorithm>
#include <set>

#include "files/guest_file_system.h"
#include "files/guest_source.h"

namespace corvanta {

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr size_t kMostAreas = 1000;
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

// Where a run of a disk's sectors lies among its partitions.
std::string WhereInDisk(const VhdInfo& vhd, uint64_t first, uint64_t last) {
    if (vhd.partitionCount <= 0) return "the whole disk (no partition table)";
    std::vector<std::string> in;
    const PartitionEntry* before = nullptr;
    const PartitionEntry* after = nullptr;
    for (int p = 0; p < vhd.partitionCount && p < kMaxVhdPartitions; ++p) {
        const PartitionEntry& e = vhd.partitions[size_t(p)];
        if (e.sectorCount == 0) continue;
        const uint64_t end = e.startInDisk + e.sectorCount - 1;
        if (first <= end && last >= e.startInDisk) in.push_back(e.name);
        if (end < first && (!before || end > before->startInDisk + before->sectorCount - 1)) before = &e;
        if (e.startInDisk > last && (!after || e.startInDisk < after->startInDisk)) after = &e;
    }
    if (!in.empty()) {
        std::string text;
        for (const auto& n : in) text += (text.empty() ? "" : ", ") + n;
        return text;
    }
    if (first < 34) return "the disk's partition table: no file";
    if (!before && after) return "before " + after->name + ": no file";
    if (before && after) return "between " + before->name + " and " + after->name + ": no file";
    return "after " + (before ? before->name : std::string("the partitions")) + ": no file";
}

// The disk's unreadable sectors (sorted) as runs with where they lie.
std::vector<DiskArea> DiskAreas(const VhdInfo& vhd, const std::vector<uint64_t>& met) {
    std::vector<DiskArea> areas;
    for (uint64_t s : met) {
        if (!areas.empty() && areas.back().last + 1 == s) {
            areas.back().last = s;
            continue;
        }
        if (areas.size() >= kMostAreas) break;
        areas.push_back({s, s, {}});
    }
    // A run that crosses a partition's edge is said whole, by what it meets.
    for (DiskArea& a : areas) a.where = WhereInDisk(vhd, a.first, a.last);
    return areas;
}

// Every unrescued area of the map (to the drive's end) with what it touches.
void TouchedAreas(const HardDriveInfo& drive, const RescueMap& map, DamageReport& report) {
    struct Span {
        uint64_t first, last;
        std::string what;
    };
    std::vector<Span> known;  // what the drive holds, by drive sectors
    known.push_back({0, 33, "the partition tables"});
    std::vector<std::pair<uint64_t, uint64_t>> repositories;
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
        const StorageRepositoryInfo& sr = drive.repositories[size_t(r)];
        if (sr.lastSector < sr.firstSector) continue;
        repositories.push_back({sr.firstSector, sr.lastSector});
        if (sr.type == kRepositoryLvm || sr.type == kRepositoryExt) {
            const uint64_t areaEnd = sr.firstSector + uint64_t(sr.metadataAreaOffset) + sr.metadataAreaSize;
            known.push_back({sr.firstSector, areaEnd > sr.firstSector ? areaEnd - 1 : sr.firstSector,
                             sr.name + ": its LVM label and metadata area"});
        }
        // Each volume or file of a disk, by the runs its map gives.
        for (int v = 0; v < sr.vhds.Count(); ++v) {
            const VhdInfo& vhd = *sr.vhds.Get(v);
            if (vhd.lastSector < vhd.firstSector) continue;
            known.push_back({vhd.firstSector, vhd.lastSector,
                             sr.name + ": " + vhd.name + " (" + vhd.location + (vhd.deleted ? ", deleted" : "") + ")"});
        }
    }
    auto overlaps = [](uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a <= d && c <= b; };
    std::vector<MapArea> areas = map.Unrescued();
    const uint64_t endSector = map.End() / 512;
    if (drive.sectorCount > endSector) areas.push_back({endSector, drive.sectorCount - endSector});
    for (const MapArea& a : areas) {
        if (a.sectorCount == 0) continue;
        if (report.areas.size() >= kMostAreas) {
            ++report.areasLeftOut;
            continue;
        }
        MapAreaTouch touch{a.firstSector, a.firstSector + a.sectorCount - 1, {}};
        std::vector<std::pair<uint64_t, uint64_t>> covered;
        for (const Span& k : known)
            if (overlaps(touch.first, touch.last, k.first, k.last)) {
                touch.touches.push_back(k.what);
                covered.push_back({std::max(touch.first, k.first), std::min(touch.last, k.last)});
            }
        // What no structure or disk holds: a repository's free space, or nothing at all.
        std::sort(covered.begin(), covered.end());
        std::vector<std::pair<uint64_t, uint64_t>> gaps;
        uint64_t from = touch.first;
        bool reached = false;  // the covered pieces reach the area's end
        for (const auto& [x, y] : covered) {
            if (x > from) gaps.push_back({from, x - 1});
            if (y >= touch.last) {
                reached = true;
                break;
            }
            from = std::max(from, y + 1);
        }
        if (!reached && from <= touch.last) gaps.push_back({from, touch.last});
        bool outside = false;
        std::set<int> free;
        for (const auto& [x, y] : gaps) {
            bool inAny = false;
            for (size_t r = 0; r < repositories.size(); ++r)
                if (overlaps(x, y, repositories[r].first, repositories[r].second)) {
                    free.insert(int(r));
                    if (x >= repositories[r].first && y <= repositories[r].second) inAny = true;
                }
            if (!inAny) outside = true;
        }
        for (int r : free) touch.touches.push_back("free space of " + drive.repositories[size_t(r)].name);
        if (outside) touch.touches.push_back("outside every repository");
        report.areas.push_back(std::move(touch));
    }
}

}  // namespace

DamageReport ReportDamage(const StorageTable& table, int position, const RescueMap& map, int onlyRepository, int onlyDisk,
                          const std::function<void(const std::string&)>& progress) {
    DamageReport report;
    const HardDriveInfo& drive = table[position];
    const std::string d = std::to_string(drive.driveNumber);
    if (onlyRepository < 0) {
        if (uint64_t n = map.UnrescuedWithin(0, 33)) report.structures.push_back({"the partition tables (sectors 0-33)", n});
        TouchedAreas(drive, map, report);
    }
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
            std::vector<uint64_t> met = whole.log->SectorsSince(0);
            std::sort(met.begin(), met.end());
            disk.areas = DiskAreas(vhd, met);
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
