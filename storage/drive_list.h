#pragma once
// Which drives there are: the whole-disk block devices of /sys/block in natural
// order, or the drive map given by --drive or CORVANTA_DRIVES.

#include <optional>
#include <string>
#include <vector>

namespace corvanta {

// Natural order of device names: digit runs compare as numbers, letter runs
// shorter first and then alphabetically (sdz < sdaa, nvme1n1 < nvme10n1).
bool DeviceNameLess(const std::string& a, const std::string& b);

// Device paths (/dev/NAME) of the whole disks listed under sysfsRoot/block,
// leaving out RAM, device-mapper, md, optical and floppy devices, loop devices
// without a backing file, partitions and devices of size 0.
std::vector<std::string> ListBlockDevices(const std::string& sysfsRoot = "/sys",
                                          const std::string& devRoot = "/dev");

// Paths from a CORVANTA_DRIVES-style text ("a:b:c"); empty pieces are dropped.
// "ATA Samsung SSD 860" for a block device (its vendor and model from sysfs), or
// empty: an image file, or a device whose model the kernel does not say.
std::string BlockDeviceModel(const std::string& devicePath, const std::string& sysfsRoot = "/sys");

std::vector<std::string> ParseDriveMap(const std::string& text);

// The process-wide drive map, as --drive gives it. Empty means: list the drives
// (ListDrives) from CORVANTA_DRIVE_COUNT, CORVANTA_DRIVES or the machine.
void SetDriveMap(std::vector<std::string> paths);

// What a front end does with its --drive options: with paths, they become the drive
// map (drive N is paths[N]) and are published for the sibling programs it starts;
// without, the map is left to CORVANTA_DRIVE_COUNT, CORVANTA_DRIVES or the machine.
void ApplyDriveMap(const std::vector<std::string>& paths);
// Whether the map was given (--drive, SetDriveMap), not listed.
bool DriveMapGiven();

// A front end's listing of the drives. The paths it lists are pinned: drive N keeps
// its path until ForgetDriveListing, however devices come and go, and they are
// published (with each drive's identity) for the siblings. A later listing only
// adds the paths that appeared since, numbered after the others.
std::vector<std::string> ListDrives();
// Adds a drive by its path (an image file, a block device, a folder of VHD files)
// after the listed ones, or finds it among them: its number. Refresh keeps it.
size_t AddDrivePath(const std::string& path);
// The machine's drives that the listing does not hold (a map given with --drive, or
// drives attached since it was made and not yet listed).
std::vector<std::string> MachineDrivesNotListed();
// Refresh: the next listing numbers the drives anew, in the machine's order; a map
// given with --drive keeps its paths, and their identities are taken anew.
void ForgetDriveListing();

// The map as set, or else as published (CORVANTA_DRIVE_COUNT), or else from
// CORVANTA_DRIVES, or else the block devices.
std::vector<std::string> CurrentDrivePaths();

// The map as CORVANTA_DRIVE_COUNT and CORVANTA_DRIVE_0 … in the environment, one
// path per variable, byte for byte: a path holding ":" (as /dev/disk/by-path
// names do) reaches child processes unchanged.
void PublishDriveMap(const std::vector<std::string>& paths);
// The map published that way, or none when CORVANTA_DRIVE_COUNT is not set.
std::optional<std::vector<std::string>> PublishedDriveMap();

// The identity published for drive N when the map was published (empty: none),
// and whether `path` still has it; `why` then says what changed.
std::string PublishedDriveIdentity(size_t drive);
bool StillTheListedDrive(size_t drive, const std::string& path, std::string& why);

// The drives an export must never write onto, published for the siblings as
// CORVANTA_SOURCE_DRIVES ("0,2"). Without it every drive of the map is a source.
void PublishSourceDrives(const std::vector<size_t>& drives);
// Their paths by drive number: a drive that is no source has an empty path.
std::vector<std::string> SourceDrivePaths();
// The drive numbers a front end published, or nullopt when none did.
std::optional<std::vector<size_t>> PublishedSourceDrives();

// Tests replace how the machine's drives are listed.
using DriveLister = std::vector<std::string> (*)();
DriveLister SetDriveLister(DriveLister lister);

}  // namespace corvanta
