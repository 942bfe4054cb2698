/*
 * Turns one node of the storage tree into a page of titled groups, whose rows hold a label, a text
 * and an explanation, and in places a raw number or sector count for the reader to use.
 * ShowNodeInformation is the dispatcher: it checks that the node exists and hands it to the filler
 * for its kind. The table-based fillers resolve the node again, take const references into the
 * table through DriveOf, Repository and Vhd, and append groups in display order. Rows whose facts
 * are not known are mostly left out rather than shown blank. Rescue map rows are added where a map
 * is registered for the drive number.
 */
#include "pages/information_pages.h"

#include "lvm/volume_group.h"
#include "lvm/volume_history.h"
#include "storage/rescue_maps.h"

#include "tree/node_resolution.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "names/host_text.h"
#include "partitions/partition_types.h"
#include "storage/format_size.h"
#include "vhd/vhd_format.h"
#include "tree/labels.h"

namespace corvanta {

namespace {

// The arguments go straight into C varargs, so each must match its conversion exactly: that is why
// 64-bit values are cast to unsigned long long and narrow ones to unsigned, and why a std::string
// cannot be passed.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf cuts the text at 99 characters plus the terminator. Texts of open length, such as
    // names, paths and warnings, are therefore joined with + by the callers instead of being
    // formatted here.
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

// "%llu (%.2f %s)"
std::string CountAndSize(uint64_t sectors) {
    // FormatSize takes a count of 512-byte sectors, not bytes, so callers that hold bytes divide
    // by 512 first.
    SizeText s = FormatSize(sectors);
    return Format("%llu (%.2f %s)", (unsigned long long)sectors, s.value, s.unit);
}

// A value above 32 bits gets 16 hex digits, a smaller one 8, and the test is what makes the cast
// to unsigned lossless. 1536 gives "0x00000600 (1536)"; an all-ones offset gives
// "0xFFFFFFFFFFFFFFFF (18446744073709551615)".
std::string Offset(uint64_t v) {
    return v > 0xFFFFFFFFull ? Format("0x%016llX (%llu)", (unsigned long long)v, (unsigned long long)v)
                             : Format("0x%08X (%llu)", unsigned(v), (unsigned long long)v);
}

std::string Hex32(uint32_t v) { return Format("0x%08X", v); }
std::string HexAndDecimal(uint32_t v) { return Format("0x%08X (%u)", v, v); }

// The fixed-width fields of the VHD structures need not end in a zero byte, so strnlen bounds the
// scan to n. The text stops at the first zero byte when there is one.
std::string Chars(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

std::string SizeInSectors(uint64_t bytes) {
    // Whole sectors only: a remainder below 512 bytes is dropped, so 1300 bytes count as 2
    // sectors.
    uint64_t sectors = bytes / 512;
    SizeText s = FormatSize(sectors);
    return Format("%llu sectors (%.2f %s)", (unsigned long long)sectors, s.value, s.unit);
}

// These three lookups index without any check, so the node must have passed ResolveNode for a kind
// that uses the indexes they read. The references point into the table and last only as long as it
// does.
const HardDriveInfo& DriveOf(const StorageTable& t, const NodeRef& n) { return t[n.drive]; }
const StorageRepositoryInfo& Repository(const StorageTable& t, const NodeRef& n) {
    return DriveOf(t, n).repositories[size_t(n.repository)];
}
// Dereferences what Get returns, so node.vhd must be a resolved index. Lookups by parentIndex go
// to Get directly and test for null instead, because a parent may be absent.
const VhdInfo& Vhd(const StorageTable& t, const NodeRef& n) { return *Repository(t, n).vhds.Get(n.vhd); }

// "no"; or "yes", ", of <uuid>", ", taken YYYY-MM-DD HH:MM:SS UTC" as far as known.
std::string SnapshotText(const DiskNames& n) {
    // Reads the value inside n.snapshot, so the caller must first check that there is one, as
    // AddNameRows does.
    if (!*n.snapshot) return "no";
    std::string text = "yes";
    if (!n.snapshotOf.empty()) text += ", of " + n.snapshotOf;
    // A time that cannot be given as text comes back empty, and the "taken" part is then left out
    // while the rest of the answer stands.
    if (std::string taken = SnapshotTimeText(n.snapshotTime); !taken.empty()) text += ", taken " + taken + " UTC";
    return text;
}

void AddNameRows(PageGroup& info, const DiskNames& n) {
    if (!n.label.empty()) info.WholeRow("Label", n.label, "The host's name for the virtual disk");
    if (!n.description.empty()) info.WholeRow("Description", n.description, "The host's description of the virtual disk");
    // Tests whether the answer is known, not whether it is yes: a disk known not to be a snapshot
    // gets a row saying "no", a disk nothing is known about gets no row.
    if (n.snapshot) info.Row("Snapshot", SnapshotText(n), "Whether the virtual disk is a snapshot, of which disk, and when");
    if (!n.vms.empty()) info.WholeRow("VM", VmList(n), "The virtual machines that use the disk, from the host's database");
}

// An md array's drive, or a member of one: the array, the member's place in it.
void AddRaidGroup(Page& page, const HardDriveInfo& d) {
    // A drive that has nothing to do with md carries no RAID facts and gets no group.
    if (!d.raid) return;
    const RaidFacts& r = *d.raid;
    PageGroup& g = page.groups.emplace_back();
    g.name = r.isArray ? "Software RAID Array" : "Software RAID Member";
    g.WholeRow("Array Name", r.name, "The array's name, as its members' md superblocks give it");
    g.Row("Array UUID", r.uuid, "The uuid every member of the array carries");
    g.Row("Array", r.summary, "The array's level and how many of its members are here to read it");
    if (!r.layout.empty()) g.Row("Layout", r.layout, "How md places the array's chunks and parity on its members");
    // Two 512-byte sectors make one KiB, so 1024 chunk sectors show as "512 KiB". Zero means there
    // is no chunk size to show, and the row is skipped.
    if (r.chunkSectors)
        g.Row("Chunk Size", Format("%llu KiB", (unsigned long long)(r.chunkSectors / 2)), "The unit md stripes by",
              r.chunkSectors / 2);
    g.WholeRow("State", r.state, "Whether every member is here, or what is read through the others");
    // An array lists its members and stops here; the rows below describe one member's own
    // superblock and data area and have no meaning for the array as a whole.
    if (r.isArray) {
        for (const std::string& m : r.members) g.WholeRow("Member", m, "A member by its role, the drive it is read from");
        g.Row("Events", Format("%llu", (unsigned long long)r.events), "The freshest member's event count", r.events);
        return;
    }
    g.WholeRow("Role", r.role, "Its role in the array, or why it is left out");
    g.Row("Superblock", r.superblock, "md metadata version and where its superblock lies");
    g.Row("Data Offset", Format("sector %llu", (unsigned long long)r.dataOffset), "Where the array's data begins on it",
          r.dataOffset);
    // The count goes in the last argument, the one for sector counts, while the plain-number
    // argument before it is left empty. Other size rows on these pages do the same.
    g.Row("Data Size", CountAndSize(r.dataSize), "Sectors of the array's data it holds", std::nullopt, r.dataSize);
    g.Row("Events", Format("%llu", (unsigned long long)r.events), "Its event count: a member behind the others is older",
          r.events);
    // Three outcomes: the named array drive, the words "its array" when the array is used but has
    // no drive name recorded, or the member itself when the array cannot be read.
    g.WholeRow("Read As",
               r.readAsArray ? (r.arrayDrive.empty() ? std::string("its array") : r.arrayDrive) + ": its data is read through the array"
                             : std::string("itself: its array cannot be read"),
               "Where the data it holds is read");
}

// A drive read through a ddrescue mapfile: what the map says was rescued.
void AddRescueMapGroup(Page& page, const HardDriveInfo& d) {
    // The shared pointer keeps the map alive while the rows are built. Null means that no map
    // belongs to this drive, and the page then gets no such group.
    std::shared_ptr<const RescueMap> map = RescueMapOf(d.driveNumber);
    if (!map) return;
    PageGroup& g = page.groups.emplace_back();
    g.name = "Rescue Map";
    g.WholeRow("Map File", RescueMapPath(d.driveNumber), "The GNU ddrescue mapfile given with the image (--map)");
    // Bytes, because RescuedBytes and End are compared with it in bytes. The areas from Unrescued,
    // further down, are counted in sectors.
    const uint64_t total = DriveSectors(d) * 512;
    // An empty drive shows 0.00% instead of dividing by zero.
    g.Row("Rescued", Format("%llu of %llu bytes (%.2f%%)", (unsigned long long)map->RescuedBytes(), (unsigned long long)total,
                            total ? 100.0 * double(map->RescuedBytes()) / double(total) : 0.0),
          "Bytes the map marks finished ('+'); every other sector reads as unreadable", map->RescuedBytes());
    // Finds the longest unrescued run. The comparison is strict, so of two runs of equal length
    // the earlier in the list is kept.
    uint64_t largest = 0, at = 0, sectors = 0;
    for (const MapArea& a : map->Unrescued()) {
        sectors += a.sectorCount;
        if (a.sectorCount > largest) {
            largest = a.sectorCount;
            at = a.firstSector;
        }
    }
    g.Row("Unrescued Areas", Format("%llu", (unsigned long long)map->Unrescued().size()),
          "Runs of sectors the map does not mark rescued, before the map's end", uint64_t(map->Unrescued().size()));
    // Stays zero when the map has no unrescued area, and then there is no run to name.
    if (largest)
        g.Row("Largest Unrescued Area", Format("%llu sectors from sector %llu", (unsigned long long)largest, (unsigned long long)at),
              "The longest run of sectors not rescued", largest);
    // The test also keeps the unsigned subtraction from wrapping. With an image of 1000000 bytes
    // and a map that ends at 900000, the row reads "100000 bytes from byte 900000: never tried".
    if (map->End() < total)
        g.WholeRow("Past the Map", Format("%llu bytes from byte %llu: never tried", (unsigned long long)(total - map->End()),
                                          (unsigned long long)map->End()),
                   "The map ends before the image: what it does not cover was never read");
}

// Where a disk's container lies on the drive, when that is known without reading:
// an LVM repository's volume by its metadata, a full scan's image as one run.
std::optional<ImageMap> ContainerOnDrive(const StorageRepositoryInfo& r, const VhdInfo& v) {
    // lastSector is inclusive, hence the + 1. The run's fields are logical start, length and drive
    // start: an image on sectors 2048 to 4095 becomes {0, 2048, 2048}. The comparison keeps the
    // length from wrapping when the last sector lies before the first; such an image falls through
    // to the next test and yields nothing.
    if (r.type == kRepositoryFullScan && v.lastSector >= v.firstSector)
        return ImageMap({{0, v.lastSector - v.firstSector + 1, v.firstSector}});
    // A disk kept as a file lies inside a file system, so the volume metadata does not say where
    // its sectors are. A deleted disk is left out too, since the volume is looked up by name in
    // the metadata selected below.
    if (r.type != kRepositoryLvm || v.locationIsFile || v.location.empty() || v.deleted) return std::nullopt;
    ImageMap m = NamedVolumeImageMap(r, SelectVolumeGroup(r.metadata), v.location);
    // An empty map would read as a volume of zero sectors, so it is reported as "not known" and
    // the callers add no row.
    if (m.Empty()) return std::nullopt;
    return m;
}

// Unrescued drive sectors under image sectors [first, first + count) of `container`.
uint64_t UnrescuedUnder(const RescueMap& map, const ImageMap& container, uint64_t first, uint64_t count) {
    // Clips each run of the container to the asked range, moves the clipped part to drive sectors
    // and adds up what the map lacks there. For a run of 1000 sectors at logical 0 and drive 5000,
    // asking for 200 sectors from 100 gives from = 100, to = 300, and drive sectors 5100 to 5299
    // are checked.
    uint64_t n = 0;
    for (const ImageRun& run : container.Runs()) {
        // A hole has no place on the drive, so its driveStart is a marker and must not enter the
        // arithmetic below.
        if (run.driveStart == ImageRun::kHole || run.sectorCount == 0) continue;
        const uint64_t from = std::max(first, run.logicalStart);
        const uint64_t runEnd = run.logicalStart + run.sectorCount;
        // When first + count would overflow, the range is taken to reach the end of the run.
        // FillVhdPage relies on a huge count being accepted, as it passes UINT64_MAX to mean the
        // whole container.
        const uint64_t to = count > UINT64_MAX - first ? runEnd : std::min(first + count, runEnd);
        // Skips runs that lie wholly outside the range. It also guarantees at least one sector
        // below, so the - 1 cannot wrap.
        if (from >= to) continue;
        const uint64_t drive = run.driveStart + (from - run.logicalStart);
        // UnrescuedWithin takes the last sector, not the one past it, hence the - 1.
        n += map.UnrescuedWithin(drive, drive + (to - from) - 1);
    }
    return n;
}

// Both numbers are sectors. The row is added even when nothing is missing, so "0 of N" tells the
// reader that the map was consulted.
void AddUnrescuedRow(PageGroup& g, uint64_t unrescued, uint64_t of, const std::string& what) {
    g.Row("Unrescued Sectors", Format("%llu of %llu", (unsigned long long)unrescued, (unsigned long long)of),
          "Sectors of " + what + " the rescue map does not mark rescued; they read as unreadable. "
          "corvanta-cli damage names the files they touch", unrescued);
}

// Walks the whole list at each call; FillRepositoryPage calls it twice, once to leave deleted
// disks out of the other count and once to show their number.
int DeletedCount(const StorageRepositoryInfo& r) {
    int n = 0;
    for (int i = 0; i < r.vhds.Count(); ++i) n += r.vhds.Get(i)->deleted ? 1 : 0;
    return n;
}

// The caller must have checked that the disk carries deletion facts. The rows tell which metadata
// version last listed it and which of its sectors may no longer hold its own data.
void AddDeletedRows(PageGroup& info, const DeletedDisk& d) {
    info.WholeRow("Deleted",
                  "yes, last listed by metadata " + VersionText(d.seqno, d.creationTime) +
                      (d.otherGroup ? "; it belonged to a repository made again over this one since" : ""),
                  "The newest metadata no longer lists this disk's volume; an older version still describes it");
    info.WholeRow("Volume Id", d.volumeId, "LVM's own id of the disk's volume; a rename keeps it");
    // An empty text is a finding in itself, so it is spelled out rather than dropped, unlike the
    // uncertain extents below.
    info.WholeRow("Overwritten", d.overwritten.empty() ? "nothing: no later version gave its extents to another volume"
                                                       : d.overwritten + "; those sectors read as unreadable ones",
                  "Sectors a later metadata version gave to another volume hold that volume's bytes now");
    if (!d.uncertain.empty())
        info.WholeRow("Uncertain", d.uncertain, "Its sectors may have been given to another volume by those versions");
}
}  // namespace

Page FillLocalDrivePage(const LocalDriveFacts& d) {
    Page page;
    PageGroup& g = page.groups.emplace_back();
    g.name = "Local Drive Information";
    // Seven types have names, 0 to 6. A value outside that range, negative ones included, takes
    // entry 0, so the table is never read past its end.
    const char* type = d.driveType >= 0 && d.driveType < 7 ? DriveTypeNames[d.driveType] : DriveTypeNames[0];
    g.Row("Drive", d.rootPath, "Drive Letter");
    g.Row("Disk Type", type, "One of: Unknown Drive, No Root Disk, Removable Disk, Local Disk, Remote Disk, CD Rom or Ramdisk");
    // The rows of this page stay in place with an empty text when the fact is not known, so the
    // page has the same shape for each drive.
    g.Row("File System", d.volumeInfoKnown ? d.fileSystem : "", "File syste of the local drive");
    // The 32-bit serial is split into two halves: 0x1234ABCD shows as "1234-ABCD".
    g.Row("Volume Serial Number", d.serialKnown ? Format("%04X-%04X", d.serial >> 16, d.serial & 0xFFFF) : "",
          "Serial number of the volume (from its file system's UUID)");
    // Gives an empty text when the drive's size is unknown, so that zeros are not shown as if they
    // had been measured.
    auto size = [&](uint64_t sectors) {
        SizeText s = FormatSize(sectors);
        return d.sizeKnown ? Format("%.2f %s", s.value, s.unit) : std::string();
    };
    // The raw sector count must vanish together with the text, or a reader of the numbers would
    // take an unknown size for a real one.
    auto sectors = [&](uint64_t n) { return d.sizeKnown ? std::optional<uint64_t>(n) : std::nullopt; };
    // If more sectors are reported free than the drive has, used space is shown as zero; the
    // unsigned subtraction would otherwise wrap to a huge number.
    uint64_t used = d.sectorCount >= d.freeSectors ? d.sectorCount - d.freeSectors : 0;
    g.Row("Total Capacity", size(d.sectorCount), "Total space of the local drive", std::nullopt, sectors(d.sectorCount));
    g.Row("Free Space", size(d.freeSectors), "Free space", std::nullopt, sectors(d.freeSectors));
    g.Row("Used Space", size(used), "Used space", std::nullopt, sectors(used));
    return page;
}

Page FillStoragePage(const StorageTable& table, const NodeRef& node) {
    // The index lookups that follow are valid only after this check. A caller that comes here
    // directly gets an empty page for a node that does not exist.
    if (!ResolveNode(table, kNodeHardDrive, node).ok) return {};
    const HardDriveInfo& d = DriveOf(table, node);
    Page page;
    PageGroup& info = page.groups.emplace_back();
    info.name = "Storage Information";
    // A folder is tested first, and anything that is neither a folder nor an array is called a
    // Windows Disk, image files included.
    info.Row("Type", d.folder ? "Folder of disk files" : d.raid && d.raid->isArray ? "md RAID array" : "Windows Disk",
             "Disk type");
    info.Row("Name", d.name, "Storage title");
    info.WholeRow("Device", d.devicePath, "The device or image file the storage is read from");
    if (!d.model.empty()) info.WholeRow("Model", d.model, "The device's vendor and model, as the kernel reports them");
    info.Row("Total Capacity", CountAndSize(DriveSectors(d)), "Total size of the connected storage", std::nullopt,
             DriveSectors(d));
    // Shown only when it differs from the 512 bytes that the rest of the page counts in, for
    // example on a drive with 4096-byte sectors.
    if (d.sectorSize != 512)
        info.Row("Logical Sector Size", Format("%u", d.sectorSize),
                 "Bytes per sector its partition table counts in; every sector number shown here is of 512 bytes",
                 d.sectorSize);
    if (!d.tableProblem.empty()) info.WholeRow("Partition Table", d.tableProblem, "Why no partition is listed");
    // Both helpers append groups of their own to the page. The rows of info are all in place by
    // now, so its reference is not used after the group container has grown.
    AddRaidGroup(page, d);
    AddRescueMapGroup(page, d);
    // A folder of files or an array has no geometry: no rows of zeros.
    if (d.folder || (d.raid && d.raid->isArray)) return page;  // a folder of files has no geometry: no rows of zeros
    PageGroup& geometry = page.groups.emplace_back();
    geometry.name = "Storage Geometry";
    geometry.Row("Number of Cylinders", Format("%llu", (unsigned long long)d.geometry.cylinders),
                 "Total number of cylinders", uint64_t(d.geometry.cylinders));
    geometry.Row("Tracks per Cylinder", Format("%u", d.geometry.tracksPerCylinder), "Tracks per Cylinder",
                 d.geometry.tracksPerCylinder);
    geometry.Row("Sectors per Track", Format("%u", d.geometry.sectorsPerTrack), "Sectors per Track",
                 d.geometry.sectorsPerTrack);
    geometry.Row("Bytes per Sector", Format("%u", d.geometry.bytesPerSector), "Bytes per Sector",
                 d.geometry.bytesPerSector);
    // Zero means the physical sector size is not known, and the row is left out.
    if (d.geometry.physicalBytesPerSector)
        geometry.Row("Physical Bytes per Sector", Format("%u", d.geometry.physicalBytesPerSector),
                     "Bytes per sector the drive reads and writes at once", d.geometry.physicalBytesPerSector);
    return page;
}

Page FillRepositoryPage(const StorageTable& table, const NodeRef& node) {
    if (!ResolveNode(table, kNodeRepository, node).ok) return {};
    const StorageRepositoryInfo& r = Repository(table, node);
    uint64_t sectors = RepositorySectors(r);
    Page page;
    PageGroup& g = page.groups.emplace_back();
    g.name = "Storage Repository Information";
    g.Row("Name", r.name, "Title of the stroage repository");
    if (!r.names.label.empty()) g.WholeRow("Label", r.names.label, "The host's name for the storage repository");
    if (!r.names.description.empty())
        g.WholeRow("Description", r.names.description, "The host's description of the storage repository");
    if (!r.names.backupDate.empty())
        g.WholeRow("Names Backup", r.names.backupDate,
                   "The host's database was not found: names and VMs come from its pool metadata backup of this date");
    g.Row("Type", RepositoryTypeText(r), "One of: LVM, EXT (XFS when its volume holds XFS), Full Scan or Folder");
    if (r.largeBlock)
        g.WholeRow("Large Block", "yes: the host made this EXT repository through a loop device of 512-byte sectors, "
                                  "for a drive of 4096-byte sectors",
                   "Volume group \"XSLocalLargeBlock-<uuid>\"");
    g.Row("Total Capacity", CountAndSize(sectors), "Total capacity of the storage repository", std::nullopt, sectors);
    const int vhds = VhdCountOf(r);
    g.Row("Number of VHDs", Format("%u", unsigned(vhds)), "Number of VHDs stored in the storage repository",
          uint64_t(vhds));
    // What remains after taking away VHDs and deleted disks: 10 listed, 6 VHDs and 1 deleted leave
    // 3. The sum holds only while VhdCountOf does not count deleted disks. Zero or less adds no
    // row.
    if (const int others = r.vhds.Count() - vhds - DeletedCount(r); others > 0)
        g.Row("Number of Other Disks", Format("%u", unsigned(others)),
              "Raw and QCOW2 disks, old copies and VHDs caught in an interrupted resize, listed after the VHDs",
              uint64_t(others));
    if (!r.metadataWarning.empty())
        g.WholeRow("Warning", r.metadataWarning, "The repository was read from an older copy of its metadata");
    if (r.destroyed)
        g.WholeRow("Destroyed",
                   "yes: the partition holds no LVM label, but the metadata a removed repository left; its disks are "
                   "listed from the versions of that metadata, every one of them deleted",
                   "Removing a repository clears its label; its metadata text and its disks' data stay until reused");
    // Declared in the condition, so the count is at hand for the row and a repository without
    // deleted disks gets none.
    if (int deleted = DeletedCount(r); deleted > 0)
        g.Row("Deleted Disks", Format("%u", unsigned(deleted)),
              "Disks that older versions of the metadata list and the newest does not, listed last", uint64_t(deleted));
    if (!r.otherVolumes.empty()) {
        // Nothing on the disk goes unmentioned: what is not a disk is named here.
        PageGroup& others = page.groups.emplace_back();
        others.name = "Other Volumes";
        for (const OtherVolume& o : r.otherVolumes) {
            SizeText size = FormatSize(o.bytes / 512);
            // Folders and summaries have no length of their own to show. Below 1024 bytes the
            // exact count is given, as in "700 bytes, ", since size comes from whole sectors and
            // 700 bytes would count as just one.
            std::string length = o.isFolder || o.isSummary ? ""
                                 : o.bytes < 1024 ? Format("%llu bytes, ", (unsigned long long)o.bytes)
                                                  : Format("%.2f %s, ", size.value, size.unit);
            others.WholeRow(o.name, length + o.what, "A volume or file of the repository that holds no disk");
        }
    }
    return page;
}

Page FillVhdPage(const StorageTable& table, const NodeRef& node) {
    if (!ResolveNode(table, kNodeVhd, node).ok) return {};
    const StorageRepositoryInfo& r = Repository(table, node);
    const VhdInfo& v = Vhd(table, node);
    Page page;
    PageGroup& info = page.groups.emplace_back();
    info.name = "VHD Information";
    info.Row("Name", v.name, "Title of the VHD");
    // Disks that are not read through VHD structures are described by their kind; a fixed VHD is
    // among them, because it is held with the raw format.
    if (v.format != DiskFormat::kVhd)
        info.Row("Type", DiskKindText(v),
                 "Raw: the disk's bytes as they lie; Fixed: a VHD of the disk's bytes and a footer, read as raw; "
                 "QCOW2: an image read through its cluster tables");
    else
        info.Row("Type", Format("%s (0x%02X)", DiskTypeText(v.diskType), v.diskType),
                 "One of: Fixed, Dynamic, Differencing or Unknown", v.diskType);
    // Type 4 is a differencing disk, which holds changes against a parent. The parent is looked up
    // in the same repository's list, and a failed lookup is stated in the row, since the chain is
    // then incomplete.
    if (v.format == DiskFormat::kVhd && v.diskType == 4) {
        const VhdInfo* parent = r.vhds.Get(v.parentIndex);
        info.Row("Parent", parent ? parent->name : "(not found on this drive)", "Title of the parent VHD");
    }
    info.Row("Total Capacity", CountAndSize(v.sectorCount), "Total virtual size of the VHD", std::nullopt, v.sectorCount);
    if (!v.location.empty())
        info.Row("Location", v.location,
                 "The logical volume or file that holds the VHD; its name carries the virtual disk's id");
    AddNameRows(info, v.names);
    // Needs both a rescue map and a known place for the container. A disk stored as a file, or a
    // deleted one, gets no row rather than a wrong count.
    if (auto map = RescueMapOf(DriveOf(table, node).driveNumber))
        if (auto container = ContainerOnDrive(r, v)) {
            uint64_t all = 0;
            for (const ImageRun& run : container->Runs()) all += run.sectorCount;
            // Start 0 with the largest possible count covers the whole container, as each run is
            // then clipped only at its own end.
            AddUnrescuedRow(info, UnrescuedUnder(*map, *container, 0, UINT64_MAX), all, "its volume");
        }
    info.Row("Hidden", v.footer.hidden ? "yes" : "no",
             "Whether the host hid this VHD: the base copy of a snapshot chain, which no VM uses directly");
    // For a VHD this row is left out. For the other formats the container's length can differ from
    // the virtual size shown above.
    if (v.format != DiskFormat::kVhd)
        info.Row("Volume Size", CountAndSize(v.volumeBytes / 512), "Length of the volume or file that holds the disk",
                 std::nullopt, v.volumeBytes / 512);
    if (v.format == DiskFormat::kQcow2) {
        info.WholeRow("Backing File", v.backingFile.empty() ? "none" : v.backingFile,
                      "The image this one holds only the changes to, found by the uuid in its name; copied beside it "
                      "by export volume");
        // Two conditions: the image must name a backing file, and the list must hold the disk it
        // was matched to. If the second fails, the Backing File row still shows the name.
        if (const VhdInfo* parent = r.vhds.Get(v.parentIndex); parent && !v.backingFile.empty())
            info.Row("Parent", parent->name, "The disk that is its backing image");
        if (!v.formatProblem.empty())
            info.WholeRow("Problem", v.formatProblem, "Why the image's virtual size is not known");
    }
    if (v.oldCopy)
        info.WholeRow("Note", "an old copy of the disk, left by a coalesce that was interrupted; the disk itself is listed "
                              "under its own name",
                      "The host renames a disk's volume or file to OLD_ while it coalesces it");
    // The two cases differ in cause: with a sector number recorded, the drive could not read the
    // copy; without one, the copy was read but found damaged. The disk is listed from the end
    // footer in both cases.
    if (v.footerFromEnd)
        info.WholeRow("Note",
                      (v.footerCopyUnreadable
                           ? "the footer copy at the start of this VHD cannot be read (drive sector " +
                                 std::to_string(*v.footerCopyUnreadable) + ")"
                           : std::string("the footer copy at the start of this VHD is damaged")) +
                          "; the footer at its end was read",
                      "A VHD keeps its footer twice; one damaged copy does not hide the disk");
    if (v.interruptedResize)
        info.WholeRow("Warning",
                      "an offline resize or coalesce of this VHD was interrupted (its footers carry \"v_poison\"); it is "
                      "read through its current structures, which may be mid-change; " +
                          (v.journal.empty() ? std::string("no journal of it was found")
                                             : "its journal " + v.journal + " holds what the resize changed"),
                      "Exports of it finish with status 3");
    if (v.deleted) AddDeletedRows(info, *v.deleted);
    if (!v.placeNote.empty())
        info.WholeRow("Volume", v.placeNote,
                      "What the repository's metadata, every version of it, says of where this image lies");
    if (!r.metadataWarning.empty())
        info.WholeRow("Warning", "listed from an older metadata copy: " + r.metadataWarning,
                      "Where this VHD lies comes from an older copy of the repository's metadata");
    // Past this point only new groups are added. Rows meant for the first group must go above,
    // before another group is appended and may move it.
    if (v.qcow2) {
        const Qcow2Facts& q = *v.qcow2;
        PageGroup& header = page.groups.emplace_back();
        header.name = "QCOW2 Header";
        header.Row("Version", Format("%u", q.version), "2, or 3 (which adds zero clusters and feature bits)", q.version);
        header.Row("Cluster Size", Format("%llu", (unsigned long long)q.clusterSize), "Bytes per cluster", q.clusterSize);
        header.WholeRow("Backing Format", q.backingFormat.empty() ? "not given (probed)" : q.backingFormat,
                        "The format the image names for its backing file");
        header.WholeRow("Features", q.features, "The header's feature bits that matter for reading it");
        if (!q.notReadable.empty())
            header.WholeRow("Not Read", q.notReadable + "; export volume copies it as it lies",
                            "Why its data is not read here");
        if (!q.missingBacking.empty())
            header.WholeRow("Backing Missing", q.missingBacking + "; the sectors it would give read as unreadable",
                            "The backing image the header names is not on this drive");
    }
    // A fixed VHD is read as its raw bytes, but has a footer (and no header) to show.
    const bool fixed = v.format == DiskFormat::kRaw && v.diskType == kDiskTypeFixed;
    // Plain raw disks and QCOW2 images end here, as they have no VHD structures to show.
    if (v.format != DiskFormat::kVhd && !fixed) return page;

    // A fixed VHD skips this group and goes straight to its footer.
    if (!fixed) {
        const VhdDynamicHeader& h = v.header;
        PageGroup& header = page.groups.emplace_back();
        header.name = "VHD Header";
        header.Row("Cookie", Chars(h.cookie.data(), 8), "Marks a dynamic disk header (\"cxsparse\")");
        header.Row("Data Offset", Offset(h.dataOffset), "Next structure; unused (all ones)", h.dataOffset);
        header.Row("Table Offset", Offset(h.tableOffset), "Byte offset of the block allocation table", h.tableOffset);
        header.Row("Header Version", Hex32(h.headerVersion), "Version of the dynamic disk header", h.headerVersion);
        header.Row("Max. Table Entries", Format("%u", h.maxTableEntries), "Entries of the block allocation table",
                   h.maxTableEntries);
        header.Row("Block Size", Format("%u", h.blockSize), "Bytes of data per block", h.blockSize);
        header.Row("Checksum", HexAndDecimal(h.checksum), "Checksum of the dynamic disk header", h.checksum);
    }

    const VhdFooter& f = v.footer;
    PageGroup& footer = page.groups.emplace_back();
    footer.name = "VHD Footer";
    footer.Row("Cookie", Chars(f.cookie.data(), 8), "Marks a hard disk footer (\"conectix\")");
    footer.Row("Features", Hex32(f.features), "Feature flags", f.features);
    footer.Row("File Format Version", Hex32(f.fileFormatVersion), "Version of the file format", f.fileFormatVersion);
    footer.Row("Data Offset", Offset(f.dataOffset), "Byte offset of the dynamic disk header", f.dataOffset);
    footer.Row("Time Stamp", HexAndDecimal(f.timeStamp), "Seconds since 2000-01-01 00:00 UTC", f.timeStamp);
    footer.Row("Creator Application", Chars(f.creatorApplication.data(), 4), "Program that created the image");
    footer.Row("Creator Version", Hex32(f.creatorVersion), "Version of the creating program", f.creatorVersion);
    footer.Row("Creator Host OS", Hex32(f.creatorHostOs), "System the image was created on", f.creatorHostOs);
    // The footer holds the size in bytes; both the text and the raw number are given in 512-byte
    // sectors, to match the sizes elsewhere on the page.
    footer.Row("Original Size", SizeInSectors(f.originalSize), "Virtual size when the image was created", std::nullopt,
               f.originalSize / 512);
    footer.Row("Current Size", SizeInSectors(f.currentSize), "Virtual size of the disk now", std::nullopt,
               f.currentSize / 512);
    // The geometry becomes a group nested in the footer's. Its rows are finished before more rows
    // go to the footer itself.
    PageGroup& geometry = footer.Nested("Disk Geometry");
    geometry.Row("Number of Cylinders", Format("%u", unsigned(f.cylinders)), "Cylinders of the virtual disk", f.cylinders);
    geometry.Row("Number of Heads", Format("%u", unsigned(f.heads)), "Heads of the virtual disk", f.heads);
    geometry.Row("Sectors Per Track", Format("%u", unsigned(f.sectorsPerTrack)), "Sectors per track of the virtual disk",
                 f.sectorsPerTrack);
    // Indexed by the footer's own type number. The <= 4 test below must stay in step with the five
    // entries, since a damaged footer can hold any value. Type 3 shows as "Dynamic (03)".
    static const char* kTypeNames[] = {"Unknown", "Unknown", "Fixed", "Dynamic", "Differencing"};
    footer.Row("Disk Type", f.diskType <= 4 ? Format("%s (%02u)", kTypeNames[f.diskType], f.diskType)
                                            : Format("Unknown (%02u)", f.diskType),
               "Fixed, dynamic or differencing disk", f.diskType);
    footer.Row("Checksum", HexAndDecimal(f.checksum), "Checksum of the hard disk footer", f.checksum);
    uint64_t low = 0, high = 0;
    // Reads the 16 id bytes as two little-endian 64-bit numbers: going from index 7 down puts the
    // last byte of each half on top. Bytes 01 02 03 04 05 06 07 08 give 0x0807060504030201. The
    // index is signed because the loop ends by passing below zero.
    for (int i = 7; i >= 0; --i) {
        low = low << 8 | f.uniqueId[size_t(i)];
        high = high << 8 | f.uniqueId[size_t(i) + 8];
    }
    footer.Row("Unique Id", Format("0x%016llX %016llX", (unsigned long long)low, (unsigned long long)high),
               "Identifies the image; a child names it as its parent");
    footer.Row("Saved State", Format("%u", unsigned(f.savedState)), "1 when the disk is in a saved state", f.savedState);
    return page;
}

Page FillPartitionPage(const StorageTable& table, const NodeRef& node) {
    if (!ResolveNode(table, kNodePartition, node).ok) return {};
    // Safe to index because the node resolved as a partition, which fixes the drive, repository,
    // disk and partition indexes together.
    const PartitionEntry& p = Vhd(table, node).partitions[size_t(node.partition)];
    Page page;
    PageGroup& g = page.groups.emplace_back();
    g.name = "Partition Information";
    g.Row("Name", p.name, "Title of the partition");
    g.Row("Start Sector", Format("%llu", (unsigned long long)p.startSector), "Starting sector number of the partition",
          p.startSector);
    // Where tools inside the guest (mmls, fdisk, fls -o) count it from: the disk's own first sector.
    g.Row("Start in Disk", Format("%llu", (unsigned long long)p.startInDisk),
          "Starting sector within its virtual disk, as the guest's own tools count it", p.startInDisk);
    g.Row("Partition Size", CountAndSize(p.sectorCount), "Partition Size", std::nullopt, p.sectorCount);
    g.Row("File System", PartitionTypeText(p), "File system in the partition");
    // A raw (or fixed) disk's sectors lie in its volume's order; a dynamic VHD's
    // blocks are found by reading, which `damage` does.
    const VhdInfo& v = Vhd(table, node);
    // The partition's start within its disk serves as the offset into the container, which is
    // right only where disk and volume share one sector order. With startInDisk 2048, 100 sectors
    // and a volume in one run at drive sector 1000000, sectors 1002048 to 1002147 are checked.
    if (auto map = RescueMapOf(DriveOf(table, node).driveNumber); map && v.format == DiskFormat::kRaw)
        if (auto container = ContainerOnDrive(Repository(table, node), v))
            AddUnrescuedRow(g, UnrescuedUnder(*map, *container, p.startInDisk, p.sectorCount), p.sectorCount,
                            "the partition");
    // Present only when the table entry claimed more than the disk holds. The sizes above use the
    // shortened count, and this row keeps the claimed one in view.
    if (p.statedSectorCount)
        g.Row("Note", "its table entry gives " + CountAndSize(*p.statedSectorCount) + ", past the end of the virtual disk; shown up to that end",
              "The partition table entry runs past the virtual disk's end", p.statedSectorCount);
    return page;
}

Page FillGuestVolumePage(const StorageTable& table, const NodeRef& node) {
    if (!ResolveNode(table, kNodeGuestVolume, node).ok) return {};
    const VhdInfo& v = Vhd(table, node);
    // A negative partition index means that the guest put its physical volume on the bare disk, so
    // the volume is found in the disk's own list. Otherwise it belongs to the partition. The On
    // row below makes the same choice.
    const GuestVolumeInfo& volume = node.partition < 0 ? v.diskVolumes[size_t(node.volume)]
                                                       : v.partitions[size_t(node.partition)].volumes[size_t(node.volume)];
    Page page;
    PageGroup& g = page.groups.emplace_back();
    g.name = "Guest Volume Information";
    // The title is built from the index, padded to three digits: index 7 gives "Volume 007". The
    // name used in the guest has its own row.
    g.Row("Name", Format("Volume %03d", node.volume), "Title of the guest's logical volume");
    g.WholeRow("Volume Group", volume.group, "The guest's own LVM volume group");
    g.WholeRow("Logical Volume", volume.name, "The logical volume's name in the guest");
    g.Row("Size", CountAndSize(volume.sectors), "Size of the logical volume", std::nullopt, volume.sectors);
    g.WholeRow("On", node.partition < 0 ? v.name : v.name + " " + v.partitions[size_t(node.partition)].name,
               "The partition (or disk) that is the guest's physical volume");
    if (!volume.problem.empty()) g.WholeRow("Problem", volume.problem, "What of the volume cannot be read");
    return page;
}

// An empty optional tells the caller that there is no such node or kind, which an empty page from
// a filler could not say clearly.
std::optional<Page> ShowNodeInformation(const StorageTable& table, const std::vector<LocalDriveFacts>& localDrives,
                                        const NodeRef& node, int kind) {
    switch (kind) {
        case kNodeLocalDrive:
            // Local drives live in their own list, outside the storage table, so ResolveNode does
            // not apply and the index is checked here. The sign is tested before the cast, which
            // would turn -1 into a huge number.
            if (node.drive < 0 || size_t(node.drive) >= localDrives.size()) return std::nullopt;
            return FillLocalDrivePage(localDrives[size_t(node.drive)]);
        case kNodeHardDrive:
        case kNodeRepository:
        case kNodeVhd:
        case kNodePartition:
        case kNodeGuestVolume:
            // The cast is sound because the case labels have already limited kind to known values.
            // Resolving here is what turns a stale or wrong node into an empty optional.
            if (!ResolveNode(table, NodeKind(kind), node).ok) return std::nullopt;
            break;
        default: return std::nullopt;
    }
    // Reached only by the five kinds that resolved above, so a new table-based kind must be added
    // to both switches.
    switch (kind) {
        case kNodeHardDrive: return FillStoragePage(table, node);
        case kNodeRepository: return FillRepositoryPage(table, node);
        case kNodeVhd: return FillVhdPage(table, node);
        case kNodePartition: return FillPartitionPage(table, node);
        case kNodeGuestVolume: return FillGuestVolumePage(table, node);
        default: return std::nullopt;
    }
}

}  // namespace corvanta
