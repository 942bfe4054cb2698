/*
 * Opens drives into records, lists them into a table, and moves scan results from an old table to
 * a new one when the drives are listed again. OpenHardDrive does the reading for one drive, and
 * EnumerateHardDrives calls it for the listed numbers until the table is full, collecting
 * failures. Around a new listing, ResultsARefreshLoses tells what would be lost,
 * CarryOverScanResults moves what can be matched, and DrivesGone compares the tables by path.
 * DriveOpenNotice joins the failures and the missing drives into one text.
 */
#include "partitions/hard_drives.h"

#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "partitions/gpt_header.h"
#include "partitions/partition_table.h"
#include "storage/folder_drive.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "storage/md_arrays.h"
#include "storage/notice.h"
#include "storage/safe_text.h"

namespace corvanta {

std::optional<RaidFacts> RaidFactsOfDrive(uint32_t driveNumber) {
    return MdFactsOfDrive(driveNumber, [](size_t n) { return FormatDisplayName("Hard Drive %02lld", (long long)n); });
}

// The order of reading matters: the partition table comes before the geometry and the disk GUID
// because it settles record.sectorSize, which both use. A drive that opens but cannot be measured
// or fully read still returns true, with the unknown facts left empty or marked in the record.
bool OpenHardDrive(uint32_t driveNumber, HardDriveInfo& record, std::string* error) {
    record.driveNumber = driveNumber;
    auto drive = OpenDrive(driveNumber, error);
    if (!drive) return false;
    record.devicePath = drive->Path();
    record.model = BlockDeviceModel(record.devicePath);
    DiskGeometry reported;
    if (!drive->Geometry(reported)) reported = {};
    uint64_t length = 0;
    // Bytes to 512-byte sectors, dropping a partial last one. UINT64_MAX marks a length that could
    // not be read, and the geometry below is left empty for it.
    record.sectorCount = drive->Length(length) ? length >> 9 : UINT64_MAX;
    record.scanned = 0;
    record.name = FormatDisplayName("Hard Drive %02lld", driveNumber);
    record.repositoryCount = 0;
    // The caller may pass a record used before, so VHDs of an earlier scan must go along with the
    // count.
    for (auto& slot : record.repositories) slot.vhds.Clear();
    record.raid = RaidFactsOfDrive(driveNumber);
    // A member of an array that can be read is read as the array: what lies on it
    // alone is a part of the array's data, even when it starts at sector 0.
    if (record.raid && record.raid->readAsArray) record.partitionCount = 0;
    else ReadPartitionTable(drive.get(), record);
    record.folder = drive->FolderEntries() != nullptr;
    // A folder of files has no geometry; a drive's is completed from its size and the
    // sector size its partition table was found in.
    record.geometry = record.folder || record.sectorCount == UINT64_MAX
                          ? DiskGeometry{}
                          : CompleteGeometry(reported, length, record.sectorSize);
    record.folderBytes = 0;
    if (record.folder)
        for (const FolderEntry& e : *drive->FolderEntries())
            if (e.regular) record.folderBytes += e.bytes;
    uint8_t sector[kSectorSize];
    if (record.sectorSize != 512) {
        // The GPT header, where a larger sector puts it.
        auto header = ReadGptHeader(drive.get(), record.sectorSize);
        record.diskGuid = header ? header->diskGuid : Guid16{};
    } else if (ReadSector(drive.get(), 1, sector) != 0) {
        ShowNotice(kApplicationTitle, "error reading sector");
        record.diskGuid = {};
    } else {
        std::memcpy(record.diskGuid.data(), sector + 56, 16);
    }
    return true;
}

void CopyDriveFacts(const HardDriveInfo& from, HardDriveInfo& to) {
    to.name = from.name;
    to.driveNumber = from.driveNumber;
    to.devicePath = from.devicePath;
    to.model = from.model;
    to.sectorCount = from.sectorCount;
    to.geometry = from.geometry;
    to.diskGuid = from.diskGuid;
    to.partitions = from.partitions;
    to.partitionCount = from.partitionCount;
    to.sectorSize = from.sectorSize;
    to.folder = from.folder;
    to.folderBytes = from.folderBytes;
    to.tableProblem = from.tableProblem;
    to.raid = from.raid;
    // The repository slots themselves are neither copied nor cleared; the count of 0 is what marks
    // them as absent.
    to.repositoryCount = 0;
    to.scanned = 0;
}

std::vector<int> CarryOverScanResults(StorageTable& from, StorageTable& to) {
    std::vector<int> received;
    for (int i = 0; i < from.driveCount && i < from.Capacity(); ++i) {
        HardDriveInfo& old = from[i];
        if (!old.scanned) continue;
        for (int k = 0; k < to.driveCount && k < to.Capacity(); ++k) {
            HardDriveInfo& fresh = to[k];
            if (!SameDrive(old, fresh)) continue;
            fresh.scanned = old.scanned;
            fresh.geometry = old.geometry;
            fresh.diskGuid = old.diskGuid;
            fresh.sectorCount = old.sectorCount;
            fresh.partitionCount = old.partitionCount;
            fresh.repositoryCount = old.repositoryCount;
            // The repositories are moved out, so those of the old record must not be used
            // afterwards, though its repositoryCount still has the old value.
            for (int r = 0; r < old.repositoryCount && r < kRepositorySlots; ++r)
                fresh.repositories[size_t(r)] = std::move(old.repositories[size_t(r)]);
            received.push_back(k);
            break;
        }
    }
    return received;
}

int EnumerateHardDrives(StorageTable& table, std::vector<DriveOpenFailure>* failures) {
    std::vector<int32_t> numbers;
    CountPhysicalDrives(numbers);
    int filled = 0;
    for (int32_t n : numbers) {
        if (filled >= table.Capacity()) break;
        // A failed open leaves `filled` as it was, so the next drive reuses the slot, reset first
        // to shed what the failure left. With drives 0, 1 and 2 and 1 failing, records 0 and 1
        // hold drives 0 and 2. A failure at the end can leave a partly filled record past the
        // returned count, and table.driveCount is left to the caller.
        HardDriveInfo& record = table[filled];
        record = HardDriveInfo{};
        std::string error;
        if (!OpenHardDrive(uint32_t(n), record, &error)) {
            if (failures) failures->push_back({uint32_t(n), error, DrivePath(uint32_t(n))});
            continue;
        }
        ++filled;
    }
    return filled;
}

std::string ScanResultsText(const HardDriveInfo& drive) {
    bool full = false;
    // One repository from a full scan is enough to call the whole result a full scan.
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r)
        full |= drive.repositories[size_t(r)].type == kRepositoryFullScan;
    std::string text = drive.repositoryCount == 1 ? "1 storage repository"
                                                  : std::to_string(drive.repositoryCount) + " storage repositories";
    return text + (full ? " (found by a full scan)" : " (found by a quick scan)");
}

std::vector<std::string> ResultsARefreshLoses(const StorageTable& table) {
    std::vector<std::string> lost;
    for (int i = 0; i < table.driveCount && i < table.Capacity(); ++i) {
        const HardDriveInfo& drive = table[i];
        // SameDrive needs a disk GUID with neither half zero, so a drive that fails against itself
        // is one that no new listing could be matched to.
        if (drive.scanned && drive.repositoryCount > 0 && !SameDrive(drive, drive))
            lost.push_back(drive.name + ": " + ScanResultsText(drive));
    }
    return lost;
}

std::vector<std::string> DrivesGone(const StorageTable& before, const StorageTable& after) {
    std::vector<std::string> gone;
    for (int i = 0; i < before.driveCount && i < before.Capacity(); ++i) {
        bool still = false;
        for (int k = 0; k < after.driveCount && k < after.Capacity() && !still; ++k)
            still = after[k].devicePath == before[i].devicePath;
        // Only paths are compared, so a drive that comes back under another path counts as gone.
        if (!still) gone.push_back(before[i].name + " (" + before[i].devicePath + ")");
    }
    return gone;
}

namespace {

// EACCES: the file's rights. EPERM is not (a container's or a policy's refusal).
bool IsAboutRights(const std::string& error) { return error.find("Permission denied") != std::string::npos; }

// "the group "disk" that owns /dev/sdb", or a plainer phrase when it cannot be learnt.
std::string OwningGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        if (const group* g = ::getgrgid(st.st_gid))
            return "the group \"" + SafeText(g->gr_name) + "\" that owns " + SafeText(path);
    return "the group that owns " + SafeText(path);
}

}  // namespace

std::string DriveOpenNotice(const std::vector<DriveOpenFailure>& failures, const std::vector<std::string>& gone,
                            std::optional<bool> asRoot) {
    const bool root = asRoot.value_or(::geteuid() == 0);
    std::string text;
    std::string rightsPath;
    if (!failures.empty()) {
        text = failures.size() == 1 ? "1 drive could not be opened:" : std::to_string(failures.size()) + " drives could not be opened:";
        for (const auto& f : failures) {
            // The system's words often name the path already.
            const bool named = f.error.compare(0, f.path.size() + 2, f.path + ": ") == 0;
            text += "\n  " + SafeText(named ? f.error : f.path + ": " + f.error);
            // Only the first path refused for rights is kept, so the remedy appears once, however
            // many drives failed.
            if (rightsPath.empty() && !root && IsAboutRights(f.error)) rightsPath = f.path;
        }
    }
    if (!rightsPath.empty()) {
        // The real user is named here, while the root test above uses the effective one: access is
        // decided by the effective id, but it is the person's own account that has to join the
        // group.
        const passwd* user = ::getpwuid(::getuid());
        text += "\nReading disks needs rights: run Corvanta as root (sudo), or add " +
                (user ? "the user \"" + SafeText(user->pw_name) + "\"" : std::string("your user")) + " to " +
                OwningGroup(rightsPath) + ", then log in again.";
    }
    for (const auto& name : gone) {
        bool failed = false;  // a drive that is there but failed to open is said above
        // DrivesGone ends its entries with the path in brackets, which is what this matches: "Hard
        // Drive 01 (/dev/sdb)" is left out when /dev/sdb is among the failures. Changing one
        // format means changing the other.
        for (const auto& f : failures) failed |= name.size() > f.path.size() && name.ends_with("(" + f.path + ")");
        if (!failed) text += (text.empty() ? "" : "\n") + SafeText(name) + " is no longer there.";
    }
    return text;
}

}  // namespace corvanta
