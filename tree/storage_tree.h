#pragma once
// The storage tree as a plain model: labels, pictures and children, built from
// the records in record order. Each node keeps its kind, the record indices it
// stands for and its row among its siblings, set when it is built; IdentifyNode
// works them out again from labels and positions, as the desktop's selection does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

enum NodeKind : int32_t {
    kNodeNone = -1,
    kNodeComputer = 0,
    kNodeLocalDrive = 1,
    kNodeConnectedStorages = 2,
    kNodeHardDrive = 3,
    kNodeRepository = 4,
    kNodeVhd = 5,
    kNodePartition = 6,
    kNodeGuestVolume = 7,  // a logical volume of the guest's own LVM
};

// Indices of the records a node stands for: drive, repository, VHD, partition, and
// a guest's logical volume (its partition −1 when the whole disk is the guest's
// physical volume).
struct NodeRef {
    int32_t drive = 0;
    int32_t repository = 0;
    int32_t vhd = 0;
    int32_t partition = 0;
    int32_t volume = -1;
};

// Picture indices of the tree's ten pictures.
enum TreePicture : int {
    kPictureCdRom = 0,
    kPictureConnectedStorages = 1,
    kPictureDriveScanned = 2,
    kPictureDriveNotScanned = 3,
    kPictureLocalDrive = 4,
    kPictureComputer = 5,
    kPicturePartition = 6,
    kPictureRepository = 7,
    kPictureLvmRepository = 8,
    kPictureVhd = 9,
};

struct TreeNode {
    std::string label;
    int picture = 0;
    bool expanded = false;
    NodeKind kind = kNodeNone;
    NodeRef ref;  // the indices its kind uses (table positions); the rest 0
    int row = 0;  // position among its siblings
    bool deleted = false;  // a deleted disk: shown apart from the live ones
    TreeNode* parent = nullptr;
    std::vector<std::unique_ptr<TreeNode>> children;

    TreeNode* AddChild(std::string label, int picture, NodeKind kind = kNodeNone, NodeRef ref = {});
};

// Facts about one mounted local drive, for the "My Computer" branch.
struct LocalDriveFacts {
    int driveType = 0;         // index into DriveTypeNames
    std::string rootPath;
    bool volumeInfoKnown = false;
    std::string fileSystem;
    bool sizeKnown = false;
    uint64_t sectorCount = 0;      // total, in 512-byte sectors
    uint64_t freeSectors = 0;
    bool serialKnown = false;
    uint32_t serial = 0;           // volume serial number
};

extern const char* const DriveTypeNames[7];
std::string LocalDriveLabel(const LocalDriveFacts& drive);

// Number of siblings before the node (0 for the first child).
int SiblingPosition(const TreeNode* node);

// Kind and indices of a node, from its label and positions.
NodeKind IdentifyNode(const TreeNode* node, NodeRef& ref);

class StorageTree {
public:
    // Rebuilds everything; with localDrives, "My Computer" and its children come first.
    bool BuildStorageTree(const StorageTable& table, int driveCount,
                          const std::vector<LocalDriveFacts>* localDrives = nullptr);
    // Replaces a drive item's children with its repositories, VHDs and partitions.
    bool FillDriveNode(const HardDriveInfo& drive, TreeNode* item);
    // Appends an item for a newly opened drive (no children), at table position
    // `position`.
    TreeNode* AddDriveNode(const HardDriveInfo& drive, int32_t position);
    // Labels of repository and VHD nodes worked out again from their records, after
    // the host's names changed; structure and positions stay.
    void RefreshLabels(const StorageTable& table);

    const std::vector<std::unique_ptr<TreeNode>>& roots() const { return roots_.children; }
    TreeNode* ConnectedStorages() const;
    // Deleted disks are left out of the trees built from now on; they are listed
    // last, so every other node keeps its position.
    void HideDeletedDisks(bool hide) { hideDeleted_ = hide; }
    bool DeletedDisksHidden() const { return hideDeleted_; }

private:
    TreeNode roots_;  // holds the root items as its children
    bool hideDeleted_ = false;
};

// Which node of a tree is selected, and what IdentifySelection made of it. Kept
// apart from the tree, which a rebuild replaces.
class TreeSelection {
public:
    void Select(const TreeNode* node) { selected_ = node; }
    const TreeNode* selected() const { return selected_; }
    // Analyses the selected node into kind and node; −1 when nothing is selected.
    // The drive number of a hard drive's table entry is taken from its label.
    int IdentifySelection(StorageTable* table = nullptr);

    int32_t kind = kNodeNone;
    NodeRef node;

private:
    const TreeNode* selected_ = nullptr;
};

}  // namespace corvanta
