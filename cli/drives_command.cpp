// corvanta-cli drives: every opened drive and its partition list.

#include <cstdio>

#include "cli/context.h"
#include "partitions/partition_types.h"
#include "tree/labels.h"

namespace corvanta::cli {

namespace {
const char* TableKind(const HardDriveInfo& d) {
    if (d.partitionCount <= 0) return "none";
    return d.partitions[0].isGpt ? "GPT" : "MBR";
}
}  // namespace

int RunDrives(const GlobalOptions& options) {
    OpenedDrives opened = OpenAllDrives();
    const StorageTable& table = *opened.table;
    for (int i = 0; i < table.driveCount; ++i) {
        const HardDriveInfo& d = table[i];
        std::printf("%d\t%s\t%s\t%s\n", i, d.devicePath.c_str(), DriveLabel(d).c_str(), TableKind(d));
        for (int p = 0; p < d.partitionCount; ++p) {
            const PartitionEntry& e = d.partitions[size_t(p)];
            std::printf("  %s\t%llu\t%llu\t%s\n", e.name.c_str(), (unsigned long long)e.startSector,
                        (unsigned long long)e.sectorCount, PartitionTypeText(e));
        }
    }
    return opened.anyFailed ? kExitFailure : kExitOk;
}

}  // namespace corvanta::cli
