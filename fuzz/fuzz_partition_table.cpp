// Partition tables of a drive (MBR with extended chains, GPT) from arbitrary bytes.
#include "fuzz_common.h"
#include "partitions/partition_table.h"
#include "partitions/partition_types.h"
#include "tree/labels.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    MemoryDrive drive(std::vector<uint8_t>(data, data + size));
    HardDriveInfo record;
    ReadPartitionTable(&drive, record);
    for (int i = 0; i < record.partitionCount; ++i) PartitionLabel(record.partitions[size_t(i)]);
    return 0;
}
