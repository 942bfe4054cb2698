#pragma once
// The storage tree pane's tree: renders the core's StorageTree, opens node windows
// on a left click, shows the context menus and launches scans. What a node can be
// asked to do lives in NodeCommands.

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
    // Deleted disks in the tree or not (they come last: every other node keeps its place).
    void ShowDeletedDisks(bool show);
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
    // Opens one more drive, chosen in the Open Device dialog.
    void OpenDevice();
    QTreeWidgetItem* ItemOf(const TreeNode* node) const;
    // Selects the node `ref` of `kind` anew (a scan or refresh may have replaced it);
    // false, said, when it is no longer in the tree.
    bool SelectNode(const NodeRef& ref, int kind);

signals:
    void selectionKindChanged();
    // Drives were added (Open Device, an md array completed): pages may show stale facts.
    void drivesChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void AddItems(const TreeNode& node, QTreeWidgetItem* parent);
    // Opens drive N into the next row of the table and adds its node; false with the reason.
    bool AddDriveRecord(uint32_t n, std::string* error);
    // The items of a node and its branch, not yet in the tree.
    QTreeWidgetItem* NewItems(const TreeNode& node);
    // The node's children's items, built apart and added to `item` in one insertion.
    void AttachChildren(QTreeWidgetItem* item, const TreeNode& node);
    // Opens the items whose nodes say so, the whole branch down.
    void Expand(QTreeWidgetItem* item);
    QMenu* PopupFor(int kind);


    MainFrame* frame_;
    StorageTree model_;
    TreeSelection selection_;
    std::map<QTreeWidgetItem*, const TreeNode*> nodes_;
    std::vector<DriveOpenFailure> openFailures_;
};

}  // namespace corvanta::app
