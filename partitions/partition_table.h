#pragma once
// The partition list of a drive: MBR with its extended chain, or the GPT entry array.

#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

// Fills partitions, partitionCount, sectorSize and tableProblem of the record;
// partitionCount is −1 when the drive has no valid partition table. A GPT counts in
// the drive's logical sector size; the partitions are given in 512-byte sectors.
void ReadPartitionTable(Drive* drive, HardDriveInfo& record);

// Why a protective MBR's GPT was not read: no header at either place.
std::string NoGptHeaderText();

}  // namespace corvanta
