#include "partitions/partition_table.h"

#include "partitions/table_walk.h"
#include "storage/drive_access.h"

namespace corvanta {

void ReadPartitionTable(Drive* drive, HardDriveInfo& record) {
    record.partitionCount = 0;
    uint8_t sector0[512];
    if (ReadSector(drive, 0, sector0) != 0 || !MbrLooksValid(sector0)) {
        record.partitionCount = -1;
        return;
    }
    bool gpt = DecodeMbrEntry(sector0, 0).type == 0xEE;
    int count = 0;
    auto sink = [&](const FoundPartition& p) {
        if (count >= kMaxDrivePartitions) return false;
        record.partitions[size_t(count)] = MakePartitionEntry(
            p, FormatDisplayName(gpt ? "GUID Partition %03lld" : "MBR Partition %03lld", count), gpt ? 1 : 0,
            p.firstSector);
        ++count;
        return count < kMaxDrivePartitions;
    };
    auto read = [drive](uint64_t sector, uint8_t* buffer) { return ReadSector(drive, sector, buffer); };
    if (gpt) {
        if (!WalkGpt(read, sink)) count = 0;
    } else {
        WalkMbr(sector0, read, sink);
    }
    record.partitionCount = count > 0 ? count : -1;
}

}  // namespace corvanta
