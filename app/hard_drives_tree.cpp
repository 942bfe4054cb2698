#include "app/hard_drives_tree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QMouseEvent>

#include "app/application.h"
#include "app/main_frame.h"
#include "app/pictures.h"
#include "app/scan_dialog.h"
#include "app/scan_option_dialog.h"
#include "pages/local_drives.h"
#include "partitions/hard_drives.h"
#include "scan/scan_outcome.h"
#include "tree/labels.h"

namespace corvanta::app {

HardDrivesTree::HardDrivesTree(MainFrame* frame, QWidget* parent) : QTreeWidget(parent), frame_(frame) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setIconSize(QSize(16, 16));
    // Long labels scroll sideways rather than being cut.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setAccessibleName(tr("Storage tree"));
    QFont f = font();
    f.setPixelSize(18);
    setFont(f);
    connect(this, &QTreeWidget::currentItemChanged, this, [this] {
        IdentifySelection();
        emit selectionKindChanged();
    });
}

void HardDrivesTree::OpenDrives() {
    Application* app = Application::Instance();
    app->driveCount = EnumerateHardDrives(*app->storageTable, nullptr);
    app->storageTable->driveCount = app->driveCount;  // the core's checks read the table's own count
}

void HardDrivesTree::AddItems(const TreeNode& node, QTreeWidgetItem* parent) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, QString::fromStdString(node.label));
    item->setIcon(0, TreePicture(node.picture));
    nodes_[item] = &node;
    for (const auto& child : node.children) AddItems(*child, item);
    item->setExpanded(node.expanded);
}

void HardDrivesTree::BuildStorageTree() {
    Application* app = Application::Instance();
    std::vector<LocalDriveFacts> locals;
    if (app->settings.showLocalDrives) locals = ListLocalDrives();
    blockSignals(true);
    clear();
    nodes_.clear();
    model_.BuildStorageTree(*app->storageTable, app->driveCount, app->settings.showLocalDrives ? &locals : nullptr);
    for (const auto& root : model_.roots()) AddItems(*root, nullptr);
    selection_.Select(nullptr);
    blockSignals(false);
    emit selectionKindChanged();
}

void HardDrivesTree::FillDriveNode(int position) {
    Application* app = Application::Instance();
    TreeNode* storages = model_.ConnectedStorages();
    if (!storages || position < 0 || size_t(position) >= storages->children.size()) return;
    TreeNode* driveNode = storages->children[size_t(position)].get();
    const HardDriveInfo& drive = (*app->storageTable)[position];
    driveNode->label = DriveLabel(drive);
    driveNode->picture = drive.scanned ? kPictureDriveScanned : kPictureDriveNotScanned;
    model_.FillDriveNode(drive, driveNode);
    QTreeWidgetItem* item = ItemOf(driveNode);
    if (!item) return;
    blockSignals(true);
    for (QTreeWidgetItem* child : item->takeChildren()) {
        std::function<void(QTreeWidgetItem*)> forget = [&](QTreeWidgetItem* i) {
            nodes_.erase(i);
            for (int k = 0; k < i->childCount(); ++k) forget(i->child(k));
        };
        forget(child);
        delete child;
    }
    item->setText(0, QString::fromStdString(driveNode->label));
    item->setIcon(0, TreePicture(driveNode->picture));
    for (const auto& child : driveNode->children) AddItems(*child, item);
    item->setExpanded(true);
    blockSignals(false);
    setCurrentItem(item);
}

QTreeWidgetItem* HardDrivesTree::ItemOf(const TreeNode* node) const {
    for (const auto& [item, n] : nodes_)
        if (n == node) return item;
    return nullptr;
}

const TreeNode* HardDrivesTree::SelectedNode() const {
    auto it = nodes_.find(currentItem());
    return it == nodes_.end() ? nullptr : it->second;
}

int HardDrivesTree::IdentifySelection() {
    selection_.Select(SelectedNode());
    return selection_.IdentifySelection(Application::Instance()->storageTable.get());
}

void HardDrivesTree::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* hit = itemAt(event->position().toPoint());
    if (event->button() == Qt::RightButton) {
        if (hit) setCurrentItem(hit);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    // Clicking an item's expand arrow changes no window; a click on its picture or label opens one.
    if (hit && visualItemRect(hit).contains(event->position().toPoint())) {
        setCurrentItem(hit);
        int k = IdentifySelection();
        frame_->OpenNodeWindow(node(), k);
    }
}

QMenu* HardDrivesTree::PopupFor(int k) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto open = [&] { menu->addAction(tr("Open"), this, [this] { frame_->OpenNodeWindow(node(), kind()); }); };
    auto later = [&](const char* text) { menu->addAction(tr(text))->setEnabled(false); };
    switch (k) {
        case kNodeComputer:
        case kNodeConnectedStorages:
            open();
            later("Open Storages");
            later("Refresh Storages");
            break;
        case kNodeLocalDrive: open(); break;
        case kNodeHardDrive:
            open();
            menu->addAction(tr("Quick Scan"), this, [this] { LaunchScan(false); });
            menu->addAction(tr("Full Scan"), this, [this] { LaunchScan(true); });
            break;
        case kNodeRepository:
            open();
            later("Save All VHDs");
            later("Save Raw Partition");
            break;
        case kNodeVhd:
            open();
            later("Save as VHD");
            later("Save as Disk Image");
            break;
        case kNodePartition: open(); break;
        default: delete menu; return nullptr;
    }
    menu->addAction(tr("Settings"), frame_, &MainFrame::OpenSettingsWindow);
    return menu;
}

void HardDrivesTree::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->pos();
    QTreeWidgetItem* item = nullptr;
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu key opens the selected node's menu at that node.
        item = currentItem();
        if (item) at = visualItemRect(item).bottomLeft();
    } else {
        item = itemAt(at);
        if (item) setCurrentItem(item);
    }
    if (!item) return;
    if (QMenu* menu = PopupFor(IdentifySelection())) menu->popup(viewport()->mapToGlobal(at));
}

void HardDrivesTree::LaunchScan(bool fullScan) {
    Application* app = Application::Instance();
    if (IdentifySelection() != kNodeHardDrive) return;
    const int position = node().drive;
    if (position < 0 || position >= app->driveCount) return;
    HardDriveInfo& drive = (*app->storageTable)[position];
    int partitionIndex = -1;
    if (drive.partitionCount > 0) {
        ScanOptionDialog options(drive.partitionCount, drive.partitions[0].isGpt != 0, this);
        if (options.exec() != QDialog::Accepted) return;
        partitionIndex = options.fullDrive() ? -1 : options.chosenIndex();
    }
    // The scan fills a scratch record; the drive's own record, its nodes and its
    // windows change only when the scan gives results.
    auto scratch = std::make_unique<HardDriveInfo>();
    CopyDriveFacts(drive, *scratch);
    ScanDialog dialog(*scratch, fullScan, drive.driveNumber, partitionIndex, this);
    dialog.exec();
    ScanOutcome outcome = DescribeScanOutcome(*scratch, dialog.job(), fullScan);
    if (outcome.cancelled) return;
    QString problems;
    for (const auto& p : outcome.problems) problems += "\n" + QString::fromStdString(p);
    QMessageBox box(this);
    box.setWindowTitle(kApplicationCaption);
    box.setTextFormat(Qt::PlainText);
    if (outcome.failed) {
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(outcome.summary) + problems);
        box.exec();
        return;
    }
    // A full scan stopped by an unreadable sector still shows what it found.
    frame_->CloseWindowsOfDrive(position);
    drive = std::move(*scratch);
    FillDriveNode(position);
    if (!outcome.stoppedEarly && !outcome.lessThanHeld) {
        box.setIcon(QMessageBox::Information);
        box.setText(drive.repositoryCount == 0
                        ? QStringLiteral("Scan Hard Drive Successfull: No Xen Storage Repository found")
                        : QString::asprintf("Scan Hard Drive Successfull: %d Xen Storage Repositories found",
                                            drive.repositoryCount));
    } else {
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(outcome.summary) + ", but not all of the drive could be read:" + problems);
    }
    box.exec();
}

}  // namespace corvanta::app
