#pragma once
// Labels of the storage tree's nodes; a label's first letters tell its node kind.

#include <string>

#include "storage/records.h"

namespace corvanta {

std::string DriveLabel(const HardDriveInfo& drive);
// Which disk it is: "/dev/sdb, ATA Samsung SSD 860, 465.76 GBs", or for an image
// file "/srv/host.img (image file), 144.00 MBs".
std::string DriveDetails(const HardDriveInfo& drive);
std::string RepositoryLabel(const StorageRepositoryInfo& repository);
std::string VhdLabel(const VhdInfo& vhd);
// A disk or repository by its number and the host's name for it: "VHD 001 db01 disk 0".
std::string DiskShortName(const VhdInfo& vhd);
std::string RepositoryShortName(const StorageRepositoryInfo& repository);
// "Raw", "QCOW2", or the VHD's disk type text.
const char* DiskKindText(const VhdInfo& vhd);
// "vhd", "raw" or "qcow2", as JSON output names a disk's format.
const char* DiskFormatWord(DiskFormat format);
// The VMs that use a disk, as labels and pages show them: "a, b".
std::string VmList(const DiskNames& names);
std::string PartitionLabel(const PartitionEntry& partition);
// A drive's partition for a list to choose from: "Linux LVM, 64.00 MBs, from sector 2048".
std::string PartitionDetails(const PartitionEntry& partition);

// Repository kind as its label and page show it: "LVM", "EXT", "Full Scan", "Unknown".
const char* RepositoryTypeText(uint32_t type);
// The same for a repository read: "XFS" for an EXT repository whose volume holds XFS.
const char* RepositoryTypeText(const StorageRepositoryInfo& repository);
// "Volume 000 (vg/lv, 2.00 GBs)": a logical volume of the guest's own LVM.
std::string GuestVolumeLabel(int position, const GuestVolumeInfo& volume);
// Sectors a drive or repository holds, as shown: a folder drive's are its files'.
uint64_t DriveSectors(const HardDriveInfo& drive);
uint64_t RepositorySectors(const StorageRepositoryInfo& repository);
// VHD disk type as its label shows it: "Fixed", "Dynamic", "Differencing", "Unknown".
const char* DiskTypeText(uint32_t diskType);

}  // namespace corvanta
