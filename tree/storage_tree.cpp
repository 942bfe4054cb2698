/*
 * Builds the tree of labelled nodes from the storage table and works a node's kind and indices
 * back out of its label and place. BuildStorageTree clears the roots and adds the drives, and
 * FillDriveNode hangs repositories, disks, partitions and guest volumes beneath each one. Every
 * node is owned by its parent's children vector, so a raw pointer to a node ends with the rebuild
 * or refill that clears that vector, and a TreeSelection then needs a new Select. RefreshLabels
 * changes text alone and keeps the nodes, so pointers survive it.
 */
#include "tree/storage_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "storage/format_size.h"
#include "tree/labels.h"
#include "tree/node_resolution.h"

namespace corvanta {

const char* const DriveTypeNames[7] = {"Unknown Drive", "No Root Disk", "Removable Disk", "Local Disk",
                                       "Remote Disk",   "CD Rom",       "Ramdisk"};

// The row is taken before the push, so it equals the child's index. Children are held by
// unique_ptr, so the returned pointer stays good when the vector grows.
TreeNode* TreeNode::AddChild(std::string text, int pic, NodeKind nodeKind, NodeRef nodeRef) {
    auto child = std::make_unique<TreeNode>();
    child->label = std::move(text);
    child->picture = pic;
    child->kind = nodeKind;
    child->ref = nodeRef;
    child->row = int(children.size());
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

std::string LocalDriveLabel(const LocalDriveFacts& d) {
    // A type outside 0 to 6 takes the first name: 9 shows as "Unknown Drive".
    const char* type = d.driveType >= 0 && d.driveType < 7 ? DriveTypeNames[d.driveType] : DriveTypeNames[0];
    char buffer[1001];
    SizeText s = FormatSize(d.sectorCount);
    // File system and size can each be unknown, and the label leaves out what is not known instead
    // of printing an empty field or a zero size.
    if (d.volumeInfoKnown && d.sizeKnown)
        std::snprintf(buffer, sizeof buffer, "%s (%s, %s, %.2f %s)", type, d.rootPath.c_str(), d.fileSystem.c_str(),
                      s.value, s.unit);
    else if (d.volumeInfoKnown)
        std::snprintf(buffer, sizeof buffer, "%s (%s, %s)", type, d.rootPath.c_str(), d.fileSystem.c_str());
    else if (d.sizeKnown)
        std::snprintf(buffer, sizeof buffer, "%s (%s, %.2f %s)", type, d.rootPath.c_str(), s.value, s.unit);
    else
        std::snprintf(buffer, sizeof buffer, "%s (%s)", type, d.rootPath.c_str());
    return buffer;
}

// Searches the parent's children instead of trusting row. A null or parentless node also gives 0,
// so the result alone does not prove that the node is a first child.
int SiblingPosition(const TreeNode* node) {
    if (!node || !node->parent) return 0;
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return int(i);
    return 0;
}

namespace {
// rfind with position 0 tries the start of the label only, which makes it a prefix test.
bool Begins(const std::string& label, const char* prefix) { return label.rfind(prefix, 0) == 0; }
// Climbing past the top gives null, which SiblingPosition accepts and turns into 0.
const TreeNode* Up(const TreeNode* n, int steps) {
    while (n && steps-- > 0) n = n->parent;
    return n;
}
// The visible roots are children of the tree's hidden holder node, so a root has a parent but no
// grandparent. Null counts as a root too.
bool IsRoot(const TreeNode* n) { return !n || !n->parent || !n->parent->parent; }
}  // namespace

// Sets just the fields of ref that the found kind uses and leaves the others as the caller passed
// them. A label that matches no prefix gives kNodeNone, as an array's member lines are meant to.
NodeKind IdentifyNode(const TreeNode* item, NodeRef& ref) {
    if (!item) return kNodeNone;
    const std::string& label = item->label;
    if (Begins(label, "My Computer")) return kNodeComputer;
    // Local drives are told by their parent, since their labels begin with a drive type name.
    // IsRoot is asked first so that the parent is known to exist.
    if (!IsRoot(item) && Begins(item->parent->label, "My Computer")) {
        ref.drive = SiblingPosition(item);
        return kNodeLocalDrive;
    }
    if (Begins(label, "Connected")) return kNodeConnectedStorages;
    if (Begins(label, "Hard")) {
        ref.drive = SiblingPosition(item);
        return kNodeHardDrive;
    }
    if (Begins(label, "SR")) {
        ref.drive = SiblingPosition(Up(item, 1));
        ref.repository = SiblingPosition(item);
        return kNodeRepository;
    }
    if (Begins(label, "VHD")) {
        // The number of steps follows the tree's depth: a disk sits one level below its repository
        // and two below its drive.
        ref.drive = SiblingPosition(Up(item, 2));
        ref.repository = SiblingPosition(Up(item, 1));
        ref.vhd = SiblingPosition(item);
        return kNodeVhd;
    }
    if (Begins(label, "Volume")) {
        // Under a partition, or under a whole disk that is the guest's physical volume.
        const bool onDisk = Begins(Up(item, 1)->label, "VHD");
        // The disk is one level up for a volume of the whole disk and two for a volume in a
        // partition. Once it is found, repository and drive are counted from it the same way in
        // both cases.
        ref.volume = SiblingPosition(item);
        ref.partition = onDisk ? -1 : SiblingPosition(Up(item, 1));
        const TreeNode* vhd = onDisk ? Up(item, 1) : Up(item, 2);
        ref.vhd = SiblingPosition(vhd);
        ref.repository = SiblingPosition(Up(vhd, 1));
        ref.drive = SiblingPosition(Up(vhd, 2));
        return kNodeGuestVolume;
    }
    if (Begins(label, "Par")) {
        ref.partition = SiblingPosition(item);
        ref.vhd = SiblingPosition(Up(item, 1));
        ref.repository = SiblingPosition(Up(item, 2));
        ref.drive = SiblingPosition(Up(item, 3));
        return kNodePartition;
    }
    return kNodeNone;
}

// Found by label, because its place among the roots depends on whether "My Computer" was built.
// Null before the first build.
TreeNode* StorageTree::ConnectedStorages() const {
    for (const auto& root : roots_.children)
        if (Begins(root->label, "Connected")) return root.get();
    return nullptr;
}

bool StorageTree::BuildStorageTree(const StorageTable& table, int driveCount,
                                   const std::vector<LocalDriveFacts>* localDrives) {
    // Destroys all existing nodes, so pointers to them must not be used afterwards.
    roots_.children.clear();
    if (localDrives) {
        TreeNode* computer = roots_.AddChild("My Computer", kPictureComputer, kNodeComputer);
        for (const auto& d : *localDrives) {
            NodeRef ref;
            // Read before AddChild, so it is the position the new child will get.
            ref.drive = int32_t(computer->children.size());
            computer->AddChild(LocalDriveLabel(d), d.driveType == 5 ? kPictureCdRom : kPictureLocalDrive,
                               kNodeLocalDrive, ref);
        }
        computer->expanded = true;
    }
    TreeNode* storages = roots_.AddChild("Connected Storages", kPictureConnectedStorages, kNodeConnectedStorages);
    // Drives in the order of their numbers (an array's drive joins after its members,
    // a drive added later may come before it).
    std::vector<int> order;
    // Table positions are sorted, not the records: drives numbered 0, 2, 1 at positions 0, 1, 2
    // give the order 0, 2, 1, and each node's ref keeps its table position.
    for (int i = 0; i < driveCount && i < table.Capacity(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return table[a].driveNumber < table[b].driveNumber; });
    for (int i : order) {
        const HardDriveInfo& drive = table[i];
        NodeRef ref;
        ref.drive = i;
        TreeNode* item = storages->AddChild(
            DriveLabel(drive), drive.scanned ? kPictureDriveScanned : kPictureDriveNotScanned, kNodeHardDrive, ref);
        FillDriveNode(drive, item);
        item->expanded = true;
    }
    storages->expanded = true;
    return true;
}

// Only the children are replaced; the item keeps its own label, picture and ref. The item's
// ref.drive must already be set, as the children copy it.
bool StorageTree::FillDriveNode(const HardDriveInfo& drive, TreeNode* item) {
    item->children.clear();
    NodeRef ref;
    ref.drive = item->ref.drive;
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
        const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
        ref.repository = r;
        // One ref serves the whole loop, so deeper indices left by the previous repository are put
        // back to 0.
        ref.vhd = ref.partition = 0;
        TreeNode* repositoryItem =
            item->AddChild(RepositoryLabel(repository),
                           repository.type == kRepositoryLvm ? kPictureLvmRepository : kPictureRepository,
                           kNodeRepository, ref);
        for (int v = 0; v < repository.vhds.Count(); ++v) {
            const VhdInfo& vhd = *repository.vhds.Get(v);
            if (vhd.deleted && hideDeleted_) break;  // the deleted disks come last
            ref.vhd = v;
            ref.partition = 0;
            TreeNode* vhdItem = repositoryItem->AddChild(VhdLabel(vhd), kPictureVhd, kNodeVhd, ref);
            vhdItem->deleted = vhd.deleted.has_value();
            // A guest's logical volumes under the partition (or the whole disk) that holds them.
            auto addVolumes = [&](TreeNode* under, const std::vector<GuestVolumeInfo>& volumes) {
                for (size_t l = 0; l < volumes.size(); ++l) {
                    // ref is captured by reference and copied at the call, so a volume gets the
                    // partition that was in ref at that moment.
                    NodeRef volumeRef = ref;
                    volumeRef.volume = int32_t(l);
                    under->AddChild(GuestVolumeLabel(int(l), volumes[l]), kPicturePartition, kNodeGuestVolume, volumeRef);
                }
                under->expanded = true;
            };
            // Must be set before addVolumes runs, so that volumes of the whole disk carry −1 and
            // not partition 0.
            ref.partition = -1;
            addVolumes(vhdItem, vhd.diskVolumes);
            for (int p = 0; p < vhd.partitionCount && p < kMaxVhdPartitions; ++p) {
                // Set before both calls below: the partition's node and its volumes take the index
                // from here.
                ref.partition = p;
                TreeNode* partitionItem =
                    vhdItem->AddChild(PartitionLabel(vhd.partitions[size_t(p)]), kPicturePartition, kNodePartition, ref);
                addVolumes(partitionItem, vhd.partitions[size_t(p)].volumes);
            }
            ref.partition = 0;
            vhdItem->expanded = true;
        }
        repositoryItem->expanded = true;
    }
    // An array's members beneath it, after its repositories (whose places number them):
    // which drive fills each role, which role is missing.
    if (drive.raid && drive.raid->isArray)
        for (const std::string& member : drive.raid->memberLabels)
            item->AddChild(member, kPictureDriveNotScanned, kNodeNone, ref);
    return true;
}

// Returns null when the tree has no "Connected Storages" branch yet. The caller can fill the new
// item later with FillDriveNode.
TreeNode* StorageTree::AddDriveNode(const HardDriveInfo& drive, int32_t position) {
    TreeNode* storages = ConnectedStorages();
    if (!storages) return nullptr;
    NodeRef ref;
    ref.drive = position;
    TreeNode* item = storages->AddChild(
        DriveLabel(drive), drive.scanned ? kPictureDriveScanned : kPictureDriveNotScanned, kNodeHardDrive, ref);
    storages->expanded = true;
    return item;
}

void StorageTree::RefreshLabels(const StorageTable& table) {
    // A std::function, because the lambda has to call itself by name.
    std::function<void(TreeNode&)> walk = [&](TreeNode& node) {
        // Resolving first keeps the table access in range; a node whose record is gone keeps its
        // old label. Partition, guest volume and local drive labels are not redone.
        if (node.kind == kNodeHardDrive && ResolveNode(table, node.kind, node.ref).ok)
            node.label = DriveLabel(table[node.ref.drive]);
        if ((node.kind == kNodeRepository || node.kind == kNodeVhd) && ResolveNode(table, node.kind, node.ref).ok) {
            const StorageRepositoryInfo& r = table[node.ref.drive].repositories[size_t(node.ref.repository)];
            node.label = node.kind == kNodeRepository ? RepositoryLabel(r) : VhdLabel(*r.vhds.Get(node.ref.vhd));
        }
        for (auto& child : node.children) walk(*child);
    };
    walk(roots_);
}

int TreeSelection::IdentifySelection(StorageTable* table) {
    // With nothing selected, kind and node keep the values of the last call; the return value
    // alone tells.
    if (!selected_) return kNodeNone;
    NodeRef ref = node;
    NodeKind k = IdentifyNode(selected_, ref);
    // The size test keeps the + 11 below within the text, and strtoul stops at the first character
    // after the digits.
    if (k == kNodeHardDrive && table && ref.drive < table->Capacity() && selected_->label.size() > 11)
        (*table)[ref.drive].driveNumber = uint32_t(std::strtoul(selected_->label.c_str() + 11, nullptr, 10));
    kind = k;
    node = ref;
    return k;
}

}  // namespace corvanta
