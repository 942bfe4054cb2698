/*
 * Checks how a table of drives, repositories, VHDs and partitions turns into labelled tree nodes,
 * and how a node leads back to its place in that table. SampleTable supplies the data; the label
 * test formats records directly, while the others build a StorageTree and walk its children. For a
 * selection the order is fixed: Select a node, call IdentifySelection, then read the indexes in
 * selection.node. Those indexes are table positions, which can differ both from drive numbers and
 * from rows in the tree.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tree/labels.h"
#include "tree/storage_tree.h"

using namespace corvanta;

namespace {
// Builds two drives in a table with room for four. Drive 0 is scanned and has two repositories of
// three VHDs each; drive 1 has only a name and the number 3, so its table position and its drive
// number differ. Tests rely on these exact counts and names.
StorageTable SampleTable() {
    StorageTable table(4);
    table.driveCount = 2;
    table[0].name = "Hard Drive 00";
    table[0].sectorCount = 976773168;
    table[0].repositoryCount = 2;
    table[0].scanned = 1;
    for (int r = 0; r < 2; ++r) {
        StorageRepositoryInfo& sr = table[0].repositories[size_t(r)];
        sr.name = FormatDisplayName("SR %03lld", r);
        // Type 2 is labelled LVM and type 1 EXT, so the two repositories also get different
        // pictures.
        sr.type = r == 0 ? 2 : 1;
        sr.firstSector = 0;
        // The last sector is inclusive: 204799999 - 0 + 1 = 204800000 sectors of 512 bytes, which
        // the label shows as 97.66 GBs.
        sr.lastSector = 204800000 - 1;
        for (int v = 0; v < 3; ++v) {
            auto vhd = std::make_unique<VhdInfo>();
            vhd->name = FormatDisplayName("VHD %03lld", v);
            // Gives the types 2, 3 and 4, which the labels name Fixed, Dynamic and Differencing.
            vhd->diskType = uint32_t(2 + v);
            vhd->sectorCount = 2097152;
            // Only the last VHD of each repository gets partitions, so tests that need a partition
            // node go through children[2].
            vhd->partitionCount = v == 2 ? 2 : 0;
            for (int p = 0; p < vhd->partitionCount; ++p) {
                vhd->partitions[size_t(p)].name = FormatDisplayName("Partition %03lld", p);
                vhd->partitions[size_t(p)].typeByte = 0x07;
                vhd->partitions[size_t(p)].sectorCount = 2048;
            }
            sr.vhds.Append(std::move(vhd));
        }
    }
    table[1].name = "Hard Drive 03";
    table[1].driveNumber = 3;
    return table;
}
}  // namespace

TEST(TreeLabels, FormsOfEveryNode) {
    StorageTable table = SampleTable();
    EXPECT_EQ(DriveLabel(table[0]), "Hard Drive 00 (465.76 GBs)");
    EXPECT_EQ(RepositoryLabel(table[0].repositories[0]), "SR 000 (LVM 97.66 GBs)");
    EXPECT_EQ(RepositoryLabel(table[0].repositories[1]), "SR 001 (EXT 97.66 GBs)");
    // The sector range is left at its defaults, and the expected 512.00 Bytes is a range of one
    // sector, since both ends count.
    StorageRepositoryInfo other;
    other.name = "SR 002";
    for (auto [type, text] : {std::pair{3u, "SR 002 (Full Scan 512.00 Bytes)"}, std::pair{9u, "SR 002 (Unknown 512.00 Bytes)"}}) {
        other.type = type;
        EXPECT_EQ(RepositoryLabel(other), text);
    }
    VhdInfo vhd;
    vhd.name = "VHD 000";
    vhd.sectorCount = 2048;
    for (auto [type, text] : {std::pair{2u, "VHD 000 (Fixed, 1.00 MBs)"}, std::pair{3u, "VHD 000 (Dynamic, 1.00 MBs)"},
                              std::pair{4u, "VHD 000 (Differencing, 1.00 MBs)"}, std::pair{7u, "VHD 000 (Unknown, 1.00 MBs)"}}) {
        vhd.diskType = type;
        EXPECT_EQ(VhdLabel(vhd), text);
    }
    VhdInfo hidden;
    hidden.name = "VHD 003";
    hidden.diskType = 3;
    // 98304 sectors * 512 bytes = 48 MiB; the hidden suffix comes after the closing bracket and
    // leaves the rest of the label as it was.
    hidden.sectorCount = 98304;
    hidden.footer.hidden = 1;
    EXPECT_EQ(VhdLabel(hidden), "VHD 003 (Dynamic, 48.00 MBs) (hidden)");
    PartitionEntry p;
    p.name = "Partition 001";
    p.typeByte = 0x8E;
    p.sectorCount = 4096;
    EXPECT_EQ(PartitionLabel(p), "Partition 001 (Linux LVM 2.00 MBs)");
    LocalDriveFacts local{3, "/", true, "ext4", true, 2097152};
    EXPECT_EQ(LocalDriveLabel(local), "Local Disk (/, ext4, 1.00 GBs)");
    // The two flags act separately: each drops only its own part of the label, even though the
    // file system name and the sector count are still stored in the record.
    local.sizeKnown = false;
    EXPECT_EQ(LocalDriveLabel(local), "Local Disk (/, ext4)");
    local.volumeInfoKnown = false;
    local.sizeKnown = true;
    EXPECT_EQ(LocalDriveLabel(local), "Local Disk (/, 1.00 GBs)");
    local.sizeKnown = false;
    EXPECT_EQ(LocalDriveLabel(local), "Local Disk (/)");
}

TEST(StorageTree, ShapePicturesAndSelection) {
    StorageTable table = SampleTable();
    StorageTree tree;
    TreeSelection selection;
    ASSERT_TRUE(tree.BuildStorageTree(table, table.driveCount));
    // Without a list of local drives the connected storages are the only root.
    ASSERT_EQ(tree.roots().size(), 1u);
    TreeNode* storages = tree.ConnectedStorages();
    ASSERT_EQ(storages->children.size(), 2u);
    TreeNode* drive0 = storages->children[0].get();
    EXPECT_EQ(drive0->picture, kPictureDriveScanned);
    EXPECT_EQ(storages->children[1]->picture, kPictureDriveNotScanned);
    EXPECT_EQ(drive0->children[0]->picture, kPictureLvmRepository);
    EXPECT_EQ(drive0->children[1]->picture, kPictureRepository);

    EXPECT_EQ(selection.IdentifySelection(), kNodeNone);  // nothing selected
    TreeNode* vhd = drive0->children[1]->children[2].get();
    selection.Select(vhd);
    EXPECT_EQ(selection.IdentifySelection(), kNodeVhd);
    EXPECT_EQ(selection.node.drive, 0);
    EXPECT_EQ(selection.node.repository, 1);
    EXPECT_EQ(selection.node.vhd, 2);
    selection.Select(vhd->children[1].get());
    EXPECT_EQ(selection.IdentifySelection(), kNodePartition);
    EXPECT_EQ(selection.node.partition, 1);
    EXPECT_EQ(vhd->children[1]->picture, kPicturePartition);

    // Wipes the number so that the check below can tell a value restored from the label "Hard
    // Drive 03" from one that was there before. The restoring needs the table, hence the argument
    // to IdentifySelection.
    table[1].driveNumber = 0;
    selection.Select(storages->children[1].get());
    EXPECT_EQ(selection.IdentifySelection(&table), kNodeHardDrive);
    EXPECT_EQ(selection.node.drive, 1);
    EXPECT_EQ(table[1].driveNumber, 3u);  // from the label
    selection.Select(storages);
    EXPECT_EQ(selection.IdentifySelection(), kNodeConnectedStorages);
    selection.Select(nullptr);
    EXPECT_EQ(selection.IdentifySelection(), kNodeNone);
    // An empty selection returns kNodeNone but leaves kind at the previous answer, so callers must
    // use the return value and not kind.
    EXPECT_EQ(selection.kind, kNodeConnectedStorages);  // unchanged
}

TEST(StorageTree, LocalDrivesComeFirstAndChangeNoIndex) {
    StorageTable table = SampleTable();
    std::vector<LocalDriveFacts> locals = {{3, "/", true, "ext4", true, 100}, {5, "/media/cd", false, "", false, 0}};
    StorageTree tree;
    TreeSelection selection;
    tree.BuildStorageTree(table, table.driveCount, &locals);
    ASSERT_EQ(tree.roots().size(), 2u);
    const TreeNode& computer = *tree.roots()[0];
    EXPECT_EQ(computer.label, "My Computer");
    EXPECT_EQ(computer.children[1]->picture, kPictureCdRom);
    selection.Select(computer.children[1].get());
    EXPECT_EQ(selection.IdentifySelection(), kNodeLocalDrive);
    // For a local drive the index counts within the locals list, so the second entry gives 1.
    EXPECT_EQ(selection.node.drive, 1);
    selection.Select(tree.ConnectedStorages()->children[0]->children[0].get());
    EXPECT_EQ(selection.IdentifySelection(), kNodeRepository);
    // The extra root in front does not shift table positions: the first connected drive is still
    // 0.
    EXPECT_EQ(selection.node.drive, 0);

    HardDriveInfo added;
    added.name = "Hard Drive 05";
    // The sample's two drives hold rows 0 and 1, so the new one lands on row 2. It has no
    // repositories and therefore no children.
    TreeNode* item = tree.AddDriveNode(added, 2);
    EXPECT_EQ(SiblingPosition(item), 2);
    EXPECT_TRUE(item->children.empty());
}

// Each node stores its kind, indexes and row when the tree is built; this walk compares them with
// what IdentifyNode and SiblingPosition derive afresh, so the two ways cannot drift apart
// unnoticed.
TEST(StorageTree, NodesKeepWhatIdentifyNodeWorksOut) {
    StorageTable table = SampleTable();
    std::vector<LocalDriveFacts> locals = {{3, "/", true, "ext4", true, 100}, {5, "/media/cd", false, "", false, 0}};
    StorageTree tree;
    tree.BuildStorageTree(table, table.driveCount, &locals);
    int checked = 0;
    // A std::function is used because the lambda calls itself by name, which a plain auto lambda
    // cannot do.
    std::function<void(const TreeNode&)> walk = [&](const TreeNode& n) {
        NodeRef ref;
        EXPECT_EQ(IdentifyNode(&n, ref), n.kind) << n.label;
        EXPECT_EQ(ref.drive, n.ref.drive) << n.label;
        EXPECT_EQ(ref.repository, n.ref.repository) << n.label;
        EXPECT_EQ(ref.vhd, n.ref.vhd) << n.label;
        EXPECT_EQ(ref.partition, n.ref.partition) << n.label;
        EXPECT_EQ(SiblingPosition(&n), n.row) << n.label;
        ++checked;
        for (const auto& c : n.children) walk(*c);
    };
    for (const auto& root : tree.roots()) walk(*root);
    // Guards against a walk that passes because it met almost no nodes; the sample alone describes
    // 2 drives, 2 repositories, 6 VHDs and 4 partitions.
    EXPECT_GT(checked, 10);
}

// A drive joins the table after those already open (an md array's drive follows the
// member that completed it; a drive added later may have a smaller number): the tree
// lists them by number, each keeping its table position.
TEST(StorageTree, DrivesAreListedInTheOrderOfTheirNumbers) {
    StorageTable table(4);
    table.driveCount = 3;
    const uint32_t numbers[] = {0, 3, 2};
    for (int i = 0; i < 3; ++i) {
        table[i].driveNumber = numbers[i];
        table[i].name = FormatDisplayName("Hard Drive %02lld", numbers[i]);
    }
    StorageTree tree;
    tree.BuildStorageTree(table, table.driveCount);
    const TreeNode* storages = tree.ConnectedStorages();
    ASSERT_NE(storages, nullptr);
    ASSERT_EQ(storages->children.size(), 3u);
    std::vector<int> positions;
    for (const auto& child : storages->children) positions.push_back(child->ref.drive);
    // Numbers 0, 3, 2 sit at positions 0, 1, 2. Sorted by number they read 0, 2, 3, which gives
    // positions 0, 2, 1.
    EXPECT_EQ(positions, (std::vector<int>{0, 2, 1}));
    // rfind with start 0 can match only at the beginning, so this is a prefix test that ignores
    // the size after the name.
    EXPECT_EQ(storages->children[1]->label.rfind("Hard Drive 02", 0), 0u) << storages->children[1]->label;
}
