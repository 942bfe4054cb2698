#pragma once
// Opening drives into their records: geometry, size, name, partition table, disk GUID.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

// Opens drive N, fills the record (geometry, size, name, partitions, disk GUID)
// and closes it again. false when the drive cannot be opened.
bool OpenHardDrive(uint32_t driveNumber, HardDriveInfo& record, std::string* error = nullptr);

// Drive N's part in an md array among the current drives (drives named as the tree
// names them), or none.
std::optional<RaidFacts> RaidFactsOfDrive(uint32_t driveNumber);

// The facts of an opened drive (name, number, path, size, geometry, GUID and
// partitions) into a record without scan results: where a scan can run without
// touching the drive's own record until it has results.
void CopyDriveFacts(const HardDriveInfo& from, HardDriveInfo& to);

// After the drives were listed anew into `to`: every drive of `from` that was
// scanned hands its scan results to the first drive of `to` that is the same drive
// (equal disk GUIDs, neither half zero): scanned, geometry, GUID, size, partition
// count and its repositories with their VHDs (moved). The new listing's drive
// number stays: it is the one the drive map gives that drive now. Returns the
// positions in `to` that received results.
std::vector<int> CarryOverScanResults(StorageTable& from, StorageTable& to);

struct DriveOpenFailure {
    uint32_t driveNumber;
    std::string error;
    std::string path;  // the device or image file
};

// Opens every listed drive into the table's records 0, 1, 2 …; a drive that fails
// to open is skipped (and reported in `failures`), never numbered over, and no more
// records than the table holds are filled. Returns the number filled.
int EnumerateHardDrives(StorageTable& table, std::vector<DriveOpenFailure>* failures = nullptr);

// What a Refresh would throw away: for each scanned drive with repositories that has
// no identity by which the new listing finds it again (a GPT disk GUID), a line
// "Hard Drive 00: 3 storage repositories (found by a full scan)".
std::vector<std::string> ResultsARefreshLoses(const StorageTable& table);

// "3 storage repositories (found by a full scan)": what a drive's scan results hold.
std::string ScanResultsText(const HardDriveInfo& drive);

// The drives that `before` listed and `after` does not (by device path): their
// names and paths, "Hard Drive 01 (/dev/sdb)".
std::vector<std::string> DrivesGone(const StorageTable& before, const StorageTable& after);

// What a person is told, once, about drives that could not be opened and drives that
// a new listing no longer has: which, why, and where rights are the cause the remedy
// (run as root, or join the group that owns the device). Empty when there is nothing.
// The remedy for missing rights is offered for "Permission denied" alone, and never
// to root (`asRoot`: the process's own, unless a test says otherwise): an EPERM from
// a container, or EBUSY, is said as the system says it.
std::string DriveOpenNotice(const std::vector<DriveOpenFailure>& failures, const std::vector<std::string>& gone,
                            std::optional<bool> asRoot = std::nullopt);

}  // namespace corvanta
