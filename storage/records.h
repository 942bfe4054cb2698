#pragma once
// The in-memory model of opened drives, their partitions, repositories and VHDs.
// Capacities and name limits are fixed; front ends render these records.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "storage/disk_geometry.h"
#include "storage/image_map.h"
#include "storage/vhd_records.h"

namespace corvanta {

constexpr int kMaxDrivePartitions = 128;
constexpr int kRepositorySlots = 50;
constexpr int kMaxVhdPartitions = 50;
constexpr int kDefaultMaxOpenedStorages = 50;
constexpr size_t kDisplayNameLimit = 20;  // bytes, terminator included

// printf-style formatting of a display name, cut to the 20-byte limit.
std::string FormatDisplayName(const char* format, long long number);

// A logical volume of a guest's own LVM, on a partition (or a whole disk) of a VHD.
struct GuestVolumeInfo {
    std::string group;  // the guest's volume group
    std::string name;
    uint64_t sectors = 0;
    ImageMap map;        // its sectors within the partition (or disk)
    std::string problem; // why parts of it cannot be read
};

struct PartitionEntry {
    std::string name;
    uint8_t isGpt = 0;
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    uint8_t typeByte = 0;
    // Entries read from a GPT (on the drive or inside a VHD) carry their type GUID
    // as stored, and are named by it instead of by the type byte.
    bool hasTypeGuid = false;
    Guid16 typeGuid{};
    // A partition inside a VHD: its first sector within the virtual disk (startSector
    // is the drive sector where it lies, as the pages show it).
    uint64_t startInDisk = 0;
    // A partition inside a VHD whose table entry runs past the virtual disk's end is
    // shown up to that end; this is the count its table gives.
    std::optional<uint64_t> statedSectorCount;
    // A partition of a VHD that is a physical volume of the guest's LVM: its logical
    // volumes, or why they cannot be read.
    std::vector<GuestVolumeInfo> volumes;
    std::string volumeProblem;
};

// What the host called a disk, from its repository's metadata volume or its
// management database. Empty texts are unknown.
struct DiskNames {
    std::string label;
    std::string description;
    std::optional<bool> snapshot;
    std::string snapshotOf;    // uuid of the disk the snapshot was taken of
    std::string snapshotTime;  // "YYYYMMDDTHH:MM:SSZ" as the host wrote it
    std::vector<std::string> vms;  // sorted, no repeats (the database only)
    bool fromMetadataVolume = false;  // label, description and snapshot came from a live slot
    uint64_t virtualSize = 0;  // bytes, from the database's VDI row; 0 unknown
};

struct RepositoryNames {
    std::string label;
    std::string description;
    // "YYYY-MM-DD HH:MM:SS UTC": the names came from the host's pool metadata backup of then.
    std::string backupDate;
};

// How a listed disk stores its data. VHDs are the repository's images as the
// scan has always listed them; raw and QCOW2 disks, old copies and VHDs caught in
// an interrupted resize are listed after them, numbered on.
enum class DiskFormat : uint8_t { kVhd, kRaw, kQcow2 };

// A disk whose volume the newest metadata no longer lists: what the older version
// that last listed it says, and what has happened to its sectors since.
// Sectors of a deleted disk's volume that a later version gave to another volume.
struct OverwrittenSpan {
    uint64_t firstSector = 0, lastSector = 0;  // the volume's own (image) sectors
    uint64_t sinceSeqno = 0;
    std::string byVolume;
    bool otherGroup = false;
};

struct DeletedDisk {
    std::string volumeId;      // LVM's own id of its volume
    uint64_t seqno = 0;        // the newest version that lists it
    std::string creationTime;  // that version's, seconds since 1970 as lvm2 wrote them
    bool otherGroup = false;   // it belonged to a repository since made again over this one
    std::string overwritten;   // "sectors A-B: overwritten since version N by NAME; …", or empty
    std::string uncertain;     // versions after it are missing from the ring: why, or empty
    std::vector<OverwrittenSpan> overwrittenSpans;  // the same runs, to say why a sector reads as zeros
};

// A QCOW2 disk's header, as its page shows it.
struct Qcow2Facts {
    uint32_t version = 0;
    uint64_t clusterSize = 0;
    std::string backingFormat;   // as the image names it, or empty
    std::string features;        // "extended L2 (subclusters), zstd compression", or "none"
    std::string notReadable;     // why its data cannot be read here, or empty
    std::string missingBacking;  // a backing image named but not on the drive, and why
};

struct VhdInfo {
    std::string name;
    uint32_t diskType = 0;
    int32_t parentIndex = -1;
    uint64_t sectorCount = 0;
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
    int32_t partitionCount = 0;
    std::string location;  // the volume ("VHD-<uuid>") or file ("<uuid>.vhd") that holds it
    DiskNames names;
    VhdDynamicHeader header;
    VhdFooter footer;
    std::array<PartitionEntry, kMaxVhdPartitions> partitions;

    DiskFormat format = DiskFormat::kVhd;
    bool listedAfter = false;        // numbered after the repository's VHDs
    bool oldCopy = false;            // left by an interrupted coalesce
    bool interruptedResize = false;  // its footers carry "v_poison"
    bool footerFromEnd = false;      // its footer copy is damaged: the footer at its end was read
    std::optional<uint64_t> footerCopyUnreadable;  // the drive sector of a footer copy that cannot be read
    std::string journal;             // the interrupted resize's journal volume or file, when there
    bool locationIsFile = false;     // location names a file of an EXT repository
    uint64_t volumeBytes = 0;        // length of the volume or file that holds it
    std::string backingFile;         // QCOW2: its backing file's name
    std::string formatProblem;       // QCOW2: why its header gives no virtual size
    std::optional<Qcow2Facts> qcow2;
    // A disk without a partition table that is a physical volume of the guest's LVM.
    std::vector<GuestVolumeInfo> diskVolumes;
    std::string diskVolumeProblem;
    std::optional<DeletedDisk> deleted;  // listed from an older metadata version
    // A full scan's image: the volume it lies in by the metadata (live or deleted),
    // and what of it other volumes hold now; empty when nothing is known.
    std::string placeNote;
};

// Whether the disk's data is read here: every disk but a QCOW2 image that is
// encrypted, keeps its data elsewhere, or whose header cannot be read (copied as it lies).
inline bool ReadsInside(const VhdInfo& v) {
    return v.format != DiskFormat::kQcow2 || (v.qcow2 && v.qcow2->notReadable.empty());
}

// A volume or file of a repository that is not a disk: shown on the repository's
// page so that nothing on the disk goes unmentioned.
struct OtherVolume {
    std::string name;
    uint64_t bytes = 0;
    std::string what;
    bool isFolder = false;
    bool isSummary = false;  // a line that stands for several volumes: no length of its own
};

// Ordered list of VHD records owned by one repository slot.
class VhdList {
public:
    void Clear() { items_.clear(); }
    int Count() const { return int(items_.size()); }
    VhdInfo* Get(int position);
    const VhdInfo* Get(int position) const;
    void Append(std::unique_ptr<VhdInfo> record) { items_.push_back(std::move(record)); }
    // Ascending firstSector, compared as unsigned 64-bit numbers.
    void Sort();

private:
    std::vector<std::unique_ptr<VhdInfo>> items_;
};

enum RepositoryType : uint32_t { kRepositoryExt = 1, kRepositoryLvm = 2, kRepositoryFullScan = 3, kRepositoryFolder = 4 };

struct StorageRepositoryInfo {
    std::string name;
    uint32_t type = 0;
    std::string uuid;  // 36 characters when set
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
    uint32_t metadataAreaSize = 0;
    uint32_t metadataAreaOffset = 0;
    Json::Value metadata;
    bool largeBlock = false;  // EXT: made through a loop device of 512-byte sectors on a 4K drive
    bool xfs = false;         // EXT: its volume holds XFS, not ext3/ext4
    uint64_t folderBytes = 0; // a folder drive's repository: the bytes of its files
    // Set when the newest metadata copy was damaged and an older one was read: its
    // volumes may since have moved, so every disk listed from it carries this.
    std::string metadataWarning;
    // No LVM label: a ring of metadata that a removed repository left was read.
    bool destroyed = false;
    RepositoryNames names;
    VhdList vhds;  // the VHDs, then the disks listed after them
    std::vector<OtherVolume> otherVolumes;
};

// The repository's VHDs in the scan's own numbering: the records before the first
// one listed after them.
int VhdCountOf(const StorageRepositoryInfo& repository);

// A drive's part in an md array: the array's own drive, or one of its members.
struct RaidFacts {
    bool isArray = false;
    std::string summary;  // "RAID5, 3 of 4 members"
    std::string name;     // the array's name, as its superblocks give it
    std::string uuid;
    std::string layout;   // "left-symmetric", "near=2"; empty when the level has none
    uint64_t chunkSectors = 0;
    std::string state;    // "complete", "degraded: …", "cannot be read: …"
    uint64_t events = 0;
    // A member's own.
    std::string role;        // "member 1", or why it is left out
    std::string superblock;  // "1.2 (sector 8)"
    uint64_t dataOffset = 0, dataSize = 0;
    std::string arrayDrive;  // "Hard Drive 04": where its data is read
    bool readAsArray = false;  // its array can be read: the drive is not read as itself
    // The array's: its members by role, "member 0: Hard Drive 00 (/srv/a.img)", "member 2: missing".
    std::vector<std::string> members;
    // The same, short, as the tree shows them beneath the array: "Member 0: Hard Drive 00".
    std::vector<std::string> memberLabels;
};

struct HardDriveInfo {
    std::string name;
    uint32_t driveNumber = 0;
    std::string devicePath;  // where drive N was opened from (shown in place of the device text)
    std::string model;       // vendor and model of a block device; empty for an image file or unknown
    uint64_t sectorCount = 0;
    int32_t repositoryCount = 0;
    DiskGeometry geometry;
    Guid16 diskGuid{};
    std::array<PartitionEntry, kMaxDrivePartitions> partitions;
    int32_t partitionCount = -1;
    uint32_t sectorSize = 512;   // the logical sector size its partition tables count in
    bool folder = false;         // a folder of disk files read as a drive
    uint64_t folderBytes = 0;    // its files' bytes
    std::string tableProblem;    // why a partition table that sector 0 announces was not read
    std::optional<RaidFacts> raid;  // an md array, or a member of one
    std::array<StorageRepositoryInfo, kRepositorySlots> repositories;
    uint8_t scanned = 0;
};

// Two records describe the same drive when their disk GUIDs are equal and
// neither half of the GUID is all zero.
bool SameDrive(const HardDriveInfo& a, const HardDriveInfo& b);

// Fixed-capacity table of opened drives.
class StorageTable {
public:
    explicit StorageTable(int capacity = kDefaultMaxOpenedStorages);
    int Capacity() const { return int(drives_.size()); }
    // A record is made when first used: each is large (its partitions and slots),
    // and most of a table's capacity is never used.
    HardDriveInfo& operator[](int i);
    const HardDriveInfo& operator[](int i) const;
    int driveCount = 0;

private:
    std::vector<std::unique_ptr<HardDriveInfo>> drives_;
};

}  // namespace corvanta
