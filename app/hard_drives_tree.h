#pragma once
// The storage tree pane's tree: renders the core's StorageTree, opens node windows
// on a left click, shows the context menus and launches scans.

#include <QMenu>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "export/export_plan.h"
#include "partitions/hard_drives.h"
#include "tree/storage_tree.h"

namespace corvanta::app {

class MainFrame;

class HardDrivesTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit HardDrivesTree(MainFrame* frame, QWidget* parent = nullptr);

    // Opens the drives of the drive map (or the machine) into the application's table.
    void OpenDrives();
    // The drives the last OpenDrives could not open, and why.
    const std::vector<DriveOpenFailure>& openFailures() const { return openFailures_; }
    // Rebuilds every item from the table (and the local drives when that setting is on).
    void BuildStorageTree();
    // Replaces a drive's children after a scan; its picture follows `scanned`.
    void FillDriveNode(int drivePosition);
    // Puts the host's names on the records and the items' labels; the warnings of
    // metadata volumes and databases that gave no names.
    QStringList AttachNames();
    // Kind and indices of the selected node (−1 when none), read from its place in the tree.
    int IdentifySelection();
    int32_t kind() const { return selection_.kind; }
    const NodeRef& node() const { return selection_.node; }
    const TreeNode* SelectedNode() const;
    // The scan launcher: options dialog (when the drive has partitions), scan dialog, result.
    void LaunchScan(bool fullScan);
    // Save as VHD, Save as Disk Image, Save All VHDs: the folder chooser, then the VHD saver.
    void SaveVhds(ExportKind kind);
    // Save Raw Partition: the save-file dialog, then the block copier.
    void SaveRawPartition();
    // Mount...: an empty folder, then corvanta-cli mount of the selected disk or repository.
    void MountSelection();
    // Files: the Files window of the selected partition, guest volume or partitionless disk.
    void OpenFiles();
    // Whether the selection holds files to list: a partition, a guest volume, or a disk
    // without a partition table.
    bool FilesAvailable();
    // Save as QCOW2/VMDK/VHDX...: a folder, then corvanta-cli export FORMAT (qemu-img).
    void SaveConverted(const QString& format);
    // Opens one more drive, chosen in the Open Device dialog.
    void OpenDevice();
    QTreeWidgetItem* ItemOf(const TreeNode* node) const;

signals:
    void selectionKindChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddItems(const TreeNode& node, QTreeWidgetItem* parent);
    // The items of a node and its branch, not yet in the tree.
    QTreeWidgetItem* NewItems(const TreeNode& node);
    // The node's children's items, built apart and added to `item` in one insertion.
    void AttachChildren(QTreeWidgetItem* item, const TreeNode& node);
    // Opens the items whose nodes say so, the whole branch down.
    void Expand(QTreeWidgetItem* item);
    QMenu* PopupFor(int kind);

    // `repository`: whose disks the plan writes, so that existing files of other disks are named.
    // `neededBytes`: what it is estimated to take (asked first when the target has less);
    // `retry` runs the same export again, into a folder chosen anew, should it fail.
    void StartExport(const ExportPlan& plan, const QString& folder, const QString& title,
                     const StorageRepositoryInfo* repository, uint64_t neededBytes, std::function<void()> retry);
    // A folder chooser saying `purpose`, opened in the folder used last.
    QString ChooseOutputFolder(const QString& purpose);
    // `command` run again on the node selected now, found anew in the tree.
    std::function<void()> RetryOf(std::function<void()> command);
    bool SelectNode(const NodeRef& ref, int kind);

    MainFrame* frame_;
    StorageTree model_;
    TreeSelection selection_;
    std::map<QTreeWidgetItem*, const TreeNode*> nodes_;
    QString outputFolder_;  // the folder chosen for the last VHD export
    std::vector<DriveOpenFailure> openFailures_;
};

}  // namespace corvanta::app
