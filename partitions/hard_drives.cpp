#include "partitions/hard_drives.h"

#include <cstring>

#include "partitions/partition_table.h"
#include "storage/drive_access.h"
#include "storage/notice.h"

namespace corvanta {

bool OpenHardDrive(uint32_t driveNumber, HardDriveInfo& record, std::string* error) {
    record.driveNumber = driveNumber;
    auto drive = OpenDrive(driveNumber, error);
    if (!drive) return false;
    record.devicePath = drive->Path();
    if (!drive->Geometry(record.geometry)) record.geometry = {};
    uint64_t length = 0;
    record.sectorCount = drive->Length(length) ? length >> 9 : UINT64_MAX;
    record.scanned = 0;
    record.name = FormatDisplayName("Hard Drive %02lld", driveNumber);
    record.repositoryCount = 0;
    for (auto& slot : record.repositories) slot.vhds.Clear();
    ReadPartitionTable(drive.get(), record);
    uint8_t sector[kSectorSize];
    if (ReadSector(drive.get(), 1, sector) != 0) {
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
    to.sectorCount = from.sectorCount;
    to.geometry = from.geometry;
    to.diskGuid = from.diskGuid;
    to.partitions = from.partitions;
    to.partitionCount = from.partitionCount;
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
        HardDriveInfo& record = table[filled];
        record = HardDriveInfo{};
        std::string error;
        if (!OpenHardDrive(uint32_t(n), record, &error)) {
            if (failures) failures->push_back({uint32_t(n), error});
            continue;
        }
        ++filled;
    }
    return filled;
}

}  // namespace corvanta
