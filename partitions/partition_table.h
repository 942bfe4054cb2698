#pragma once
// The partition list of a drive: MBR with its extended chain, or the GPT entry array.

#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

// Fills partitions and partitionCount of the record; partitionCount is −1 when the
// drive has no valid partition table.
void ReadPartitionTable(Drive* drive, HardDriveInfo& record);

}  // namespace corvanta
