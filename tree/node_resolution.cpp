/*
 * Decides whether a set of indices leads to an existing record, and explains in words where it
 * fails. ResolveNode walks from the drive inwards and returns as soon as the level asked for is
 * reached, so deeper indices are not looked at. NodeOfIndices turns a list of numbers into a kind
 * and a reference and lets ResolveNode judge them. The table is only read, and callers should
 * index it with a reference only after ok is true.
 */
#include "tree/node_resolution.h"

namespace corvanta {

NodeResolution ResolveNode(const StorageTable& table, NodeKind kind, const NodeRef& node) {
    auto no = [](std::string why) { return NodeResolution{false, std::move(why)}; };
    // Relies on the enum order: the kinds from hard drive (3) to guest volume (7) must stay
    // contiguous.
    if (kind < kNodeHardDrive || kind > kNodeGuestVolume)
        return no("it is no drive, repository, VHD, partition or guest volume");
    // Both the opened count and the capacity bound the index, so the access below stays inside the
    // table.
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
    // Partition −1 marks a volume on the whole disk, so it must be handled before the partition
    // check, which rejects negatives.
    if (kind == kNodeGuestVolume && node.partition == -1) {
        if (node.volume < 0 || size_t(node.volume) >= vhd.diskVolumes.size())
            return no(vhd.name + " holds " + std::to_string(vhd.diskVolumes.size()) + " guest volumes");
        return {true, {}};
    }
    if (node.partition < 0 || node.partition >= vhd.partitionCount || node.partition >= kMaxVhdPartitions)
        return no(vhd.name + " holds " + std::to_string(vhd.partitionCount) + " partitions");
    if (kind == kNodePartition) return {true, {}};
    const PartitionEntry& partition = vhd.partitions[size_t(node.partition)];
    if (node.volume < 0 || size_t(node.volume) >= partition.volumes.size())
        return no(vhd.name + " " + partition.name + " holds " + std::to_string(partition.volumes.size()) +
                  " guest volumes");
    return {true, {}};
}

NodeResolution NodeOfIndices(const StorageTable& table, const std::vector<int>& indices, NodeKind& kind, NodeRef& ref) {
    ref = NodeRef{};
    // On this failure ref has been reset but kind is left as the caller had it. The limit also
    // keeps the kinds lookup in range.
    if (indices.empty() || indices.size() > 5) return {false, "a node has 1 to 5 numbers"};
    static const NodeKind kinds[] = {kNodeHardDrive, kNodeRepository, kNodeVhd, kNodePartition, kNodeGuestVolume};
    kind = kinds[indices.size() - 1];
    int32_t* fields[] = {&ref.drive, &ref.repository, &ref.vhd, &ref.partition, &ref.volume};
    for (size_t i = 0; i < indices.size(); ++i) *fields[i] = indices[i];
    if (indices.size() == 4) {
        // A disk without partitions: its fourth number is a guest volume of the whole disk.
        NodeResolution vhd = ResolveNode(table, kNodeVhd, ref);
        // The disk must be known to exist before the next line dereferences its records.
        if (!vhd.ok) return vhd;
        const VhdInfo& disk = *table[ref.drive].repositories[size_t(ref.repository)].vhds.Get(ref.vhd);
        if (disk.partitionCount == 0 && !disk.diskVolumes.empty()) {
            kind = kNodeGuestVolume;
            // The fourth number is moved before partition is overwritten: 0/1/2/3 becomes volume 3
            // with partition −1.
            ref.volume = ref.partition;
            ref.partition = -1;
        }
    }
    return ResolveNode(table, kind, ref);
}

int DrivePosition(const StorageTable& table, uint32_t driveNumber) {
    for (int i = 0; i < table.driveCount && i < table.Capacity(); ++i)
        if (table[i].driveNumber == driveNumber) return i;
    return -1;
}

}  // namespace corvanta
