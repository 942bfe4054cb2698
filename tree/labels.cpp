/*
 * Builds the text that the storage tree and its front ends show for drives, repositories, disks,
 * partitions and guest volumes. Sizes go in as 512-byte sector counts and come back from
 * FormatSize as a number and a unit, printed with two decimals. Node labels put the fixed word or
 * the record's name first, because IdentifyNode recognises a node by those letters; suffixes may
 * change, the start may not. The functions only read their records and keep no state.
 */
#include "tree/labels.h"

#include <cstdio>

#include "partitions/partition_types.h"
#include "storage/format_size.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
constexpr size_t kLabelBuffer = 100;

// Text beyond 99 characters is cut off, as snprintf stops at the buffer's end and still terminates
// it. Arguments go through C varargs, so strings must be passed as c_str().
template <typename... Args>
std::string Format(const char* format, Args... args) {
    char buffer[kLabelBuffer];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}
}  // namespace

const char* RepositoryTypeText(uint32_t type) {
    switch (type) {
        case kRepositoryLvm: return "LVM";
        case kRepositoryExt: return "EXT";
        case kRepositoryFullScan: return "Full Scan";
        case kRepositoryFolder: return "Folder";
        default: return "Unknown";
    }
}

// The xfs flag counts for the EXT type alone; other types fall through to the overload that takes
// the number.
const char* RepositoryTypeText(const StorageRepositoryInfo& repository) {
    return repository.type == kRepositoryExt && repository.xfs ? "XFS" : RepositoryTypeText(repository.type);
}

const char* DiskTypeText(uint32_t diskType) {
    switch (diskType) {
        case 2: return "Fixed";
        case 3: return "Dynamic";
        case 4: return "Differencing";
        default: return "Unknown";
    }
}

std::string DriveLabel(const HardDriveInfo& drive) {
    // An array shows its summary in place of a size, and this concatenation has no length limit.
    if (drive.raid && drive.raid->isArray) return drive.name + " (" + drive.raid->summary + ")";
    SizeText s = FormatSize(DriveSectors(drive));
    return Format("%s (%.2f %s)", drive.name.c_str(), s.value, s.unit);
}

std::string DriveDetails(const HardDriveInfo& drive) {
    SizeText s = FormatSize(DriveSectors(drive));
    std::string text = drive.devicePath;
    // The first case that fits wins: an array replaces the device path, the others add to it. A
    // known model is shown even for a path outside /dev/, so "(image file)" appears just when
    // there is no model.
    if (drive.raid && drive.raid->isArray) text = "md array " + drive.raid->name + " (" + drive.raid->uuid + ")";
    else if (drive.folder) text += " (folder of disk files)";
    else if (!drive.model.empty()) text += ", " + drive.model;
    else if (drive.devicePath.rfind("/dev/", 0) != 0) text += " (image file)";
    return text + Format(", %.2f %s", s.value, s.unit);
}

// Folder bytes round up to whole sectors: 513 bytes give (513 + 511) / 512 = 2, and 0 bytes give
// 0.
uint64_t DriveSectors(const HardDriveInfo& drive) {
    return drive.folder ? (drive.folderBytes + 511) / 512 : drive.sectorCount;
}

// lastSector is inclusive, hence the + 1: sectors 2048 to 4095 make 2048 sectors.
uint64_t RepositorySectors(const StorageRepositoryInfo& repository) {
    // A folder's files lie far apart in the drive's numbers: its size is theirs.
    return repository.type == kRepositoryFolder ? (repository.folderBytes + 511) / 512
                                                : repository.lastSector - repository.firstSector + 1;
}

// Group and volume names are joined outside Format, so its 100-byte buffer cannot shorten them.
std::string GuestVolumeLabel(int position, const GuestVolumeInfo& volume) {
    SizeText s = FormatSize(volume.sectors);
    // Names come from the guest's disk: shown whole (the front ends filter them).
    return Format("Volume %03d (", position) + volume.group + "/" + volume.name + Format(", %.2f %s)", s.value, s.unit);
}

std::string RepositoryLabel(const StorageRepositoryInfo& repository) {
    SizeText s = FormatSize(RepositorySectors(repository));
    std::string label = Format("%s (%s%s %.2f %s)", repository.name.c_str(), RepositoryTypeText(repository),
                               repository.destroyed ? " destroyed" : "", s.value, s.unit);
    // Added after formatting, so a long host name is not cut by the buffer.
    if (!repository.names.label.empty()) label += " " + repository.names.label;
    return label;
}

const char* DiskKindText(const VhdInfo& vhd) {
    switch (vhd.format) {
        // ReadRepositoryFixedVhd stores fixed VHDs as kRaw with the fixed disk type; a plain raw
        // disk has type 0 and shows as "Raw".
        case DiskFormat::kRaw: return vhd.diskType == kDiskTypeFixed ? "Fixed" : "Raw";
        case DiskFormat::kQcow2: return "QCOW2";
        case DiskFormat::kVhd: break;
    }
    return DiskTypeText(vhd.diskType);
}

const char* DiskFormatWord(DiskFormat format) {
    switch (format) {
        case DiskFormat::kRaw: return "raw";
        case DiskFormat::kQcow2: return "qcow2";
        case DiskFormat::kVhd: break;
    }
    return "vhd";
}

std::string VhdLabel(const VhdInfo& vhd) {
    SizeText s = FormatSize(vhd.sectorCount);
    std::string label = Format("%s (%s, %.2f %s)", vhd.name.c_str(), DiskKindText(vhd), s.value, s.unit);
    if (vhd.deleted) label += " (deleted)";
    if (!vhd.names.label.empty()) label += " " + vhd.names.label;
    if (!vhd.names.vms.empty()) label += " [VM " + VmList(vhd.names) + "]";
    if (vhd.footer.hidden) label += " (hidden)";  // the base copy of a snapshot chain
    if (vhd.oldCopy) label += " (old copy)";
    if (vhd.interruptedResize) label += " (interrupted resize)";
    return label;
}

std::string DiskShortName(const VhdInfo& vhd) {
    return vhd.names.label.empty() ? vhd.name : vhd.name + " " + vhd.names.label;
}

std::string RepositoryShortName(const StorageRepositoryInfo& repository) {
    return repository.names.label.empty() ? repository.name : repository.name + " " + repository.names.label;
}

std::string VmList(const DiskNames& names) {
    std::string list;
    // The separator goes before each name once the list has text, so one name gets no comma and no
    // names give "".
    for (const std::string& vm : names.vms) list += (list.empty() ? "" : ", ") + vm;
    return list;
}

std::string PartitionLabel(const PartitionEntry& partition) {
    SizeText s = FormatSize(partition.sectorCount);
    return Format("%s (%s %.2f %s)", partition.name.c_str(), PartitionTypeText(partition), s.value, s.unit);
}

std::string PartitionDetails(const PartitionEntry& partition) {
    SizeText s = FormatSize(partition.sectorCount);
    // The cast below matches %llu on platforms where uint64_t is unsigned long.
    return Format("%s, %.2f %s, from sector %llu", PartitionTypeText(partition), s.value, s.unit,
                  (unsigned long long)partition.startSector);
}

}  // namespace corvanta
