#include "tree/node_resolution.h"

namespace corvanta {

NodeResolution ResolveNode(const StorageTable& table, NodeKind kind, const NodeRef& node) {
    auto no = [](std::string why) { return NodeResolution{false, std::move(why)}; };
    if (kind < kNodeHardDrive || kind > kNodePartition) return no("it is no drive, repository, VHD or partition");
    if (node.drive < 0 || node.drive >= table.driveCount || node.drive >= table.Capacity())
        return no("there is no drive at position " + std::to_string(node.drive) + " (" +
                  std::to_string(table.driveCount) + " opened)");
    const HardDriveInfo& drive = table[node.drive];
    if (kind == kNodeHardDrive) return {true, {}};
    if (node.repository < 0 || node.repository >= drive.repositoryCount || node.repository >= kRepositorySlots)
        return no(drive.name + " has " + std::to_string(drive.repositoryCount) + " storage repositories");
    const StorageRepositoryInfo& repository = drive.repositories[size_t(node.repository)];
    if (kind == kNodeRepository) return {true, {}};
    if (node.vhd < 0 || node.vhd >= repository.vhds.Count())
        return no(repository.name + " holds " + std::to_string(repository.vhds.Count()) + " VHDs");
    const VhdInfo& vhd = *repository.vhds.Get(node.vhd);
    if (kind == kNodeVhd) return {true, {}};
    if (node.partition < 0 || node.partition >= vhd.partitionCount || node.partition >= kMaxVhdPartitions)
        return no(vhd.name + " holds " + std::to_string(vhd.partitionCount) + " partitions");
    return {true, {}};
}

int DrivePosition(const StorageTable& table, uint32_t driveNumber) {
    for (int i = 0; i < table.driveCount && i < table.Capacity(); ++i)
        if (table[i].driveNumber == driveNumber) return i;
    return -1;
}

}  // namespace corvanta
