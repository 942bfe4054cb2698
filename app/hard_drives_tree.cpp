#include "app/hard_drives_tree.h"

#include <QAbstractFileIconProvider>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QToolButton>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include "app/application.h"
#include "app/message_box.h"
#include "app/node_commands.h"
#include "app/main_frame.h"
#include "app/open_device_dialog.h"
#include "app/pictures.h"
#include "app/scan_dialog.h"
#include "app/scan_option_dialog.h"
#include "files/pool_backup_names.h"
#include "pages/local_drives.h"
#include "partitions/hard_drives.h"
#include "scan/scan_outcome.h"
#include "storage/rescue_maps.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "storage/md_arrays.h"
#include "storage/safe_text.h"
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
    openFailures_.clear();
    app->storageTable->driveCount = EnumerateHardDrives(*app->storageTable, &openFailures_);
}

namespace {

// The node's label, also as the item's tooltip: a label with the host's names may be
// wider than the pane.
// A drive's tooltip also says which disk it is.
void ShowLabel(QTreeWidgetItem* item, const TreeNode& node) {
    QString label = QString::fromStdString(SafeText(node.label));
    item->setText(0, label);
    const StorageTable& table = *Application::Instance()->storageTable;
    if (node.kind == kNodeHardDrive && node.ref.drive >= 0 && node.ref.drive < table.driveCount)
        label += "\n" + QString::fromStdString(SafeText(DriveDetails(table[node.ref.drive])));
    item->setToolTip(0, label);
    if (node.deleted) {
        // A deleted disk stands apart: grey and italic (its label also says so).
        QFont font = item->font(0);
        font.setItalic(true);
        item->setFont(0, font);
        // A grey that still reads on the pane's white (about 5:1).
        item->setForeground(0, QBrush(QColor(0x6b, 0x6f, 0x76)));
    }
}

}  // namespace

QTreeWidgetItem* HardDrivesTree::NewItems(const TreeNode& node) {
    auto* item = new QTreeWidgetItem;
    ShowLabel(item, node);
    item->setIcon(0, TreePicture(node.picture));
    nodes_[item] = &node;
    AttachChildren(item, node);
    return item;
}

void HardDrivesTree::AttachChildren(QTreeWidgetItem* item, const TreeNode& node) {
    QList<QTreeWidgetItem*> children;
    children.reserve(qsizetype(node.children.size()));
    for (const auto& child : node.children) children << NewItems(*child);
    item->addChildren(children);
}

void HardDrivesTree::Expand(QTreeWidgetItem* item) {
    auto it = nodes_.find(item);
    if (it != nodes_.end() && it->second->expanded) item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i) Expand(item->child(i));
}

void HardDrivesTree::AddItems(const TreeNode& node, QTreeWidgetItem* parent) {
    // Built apart and put in at once: one insertion for the whole branch, however
    // many disks it holds (one at a time, each re-laid the whole tree).
    QTreeWidgetItem* item = NewItems(node);
    if (parent) parent->addChild(item);
    else addTopLevelItem(item);
    Expand(item);
}

void HardDrivesTree::BuildStorageTree() {
    Application* app = Application::Instance();
    std::vector<LocalDriveFacts> locals;
    if (app->settings.showLocalDrives) locals = ListLocalDrives();
    blockSignals(true);
    clear();
    nodes_.clear();
    model_.BuildStorageTree(*app->storageTable, app->DriveCount(), app->settings.showLocalDrives ? &locals : nullptr);
    for (const auto& root : model_.roots()) AddItems(*root, nullptr);
    selection_.Select(nullptr);
    blockSignals(false);
    emit selectionKindChanged();
}

void HardDrivesTree::ShowDeletedDisks(bool show) {
    if (model_.DeletedDisksHidden() == !show) return;
    model_.HideDeletedDisks(!show);
    BuildStorageTree();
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
    ShowLabel(item, *driveNode);
    item->setIcon(0, TreePicture(driveNode->picture));
    AttachChildren(item, *driveNode);
    Expand(item);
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
    // A top-level menu: assistive technology lists top-level windows only.
    auto* menu = new QMenu();
    menu->setAccessibleName(tr("Context menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto open = [&] { menu->addAction(tr("Open"), this, [this] { frame_->OpenNodeWindow(node(), kind()); }); };
    switch (k) {
        case kNodeComputer:
        case kNodeConnectedStorages:
            open();
            menu->addAction(tr("Open Storages"), this, &HardDrivesTree::OpenDevice);
            // The tree's own Refresh only redraws; no drive is opened again.
            menu->addAction(tr("Refresh Storages"), this, &HardDrivesTree::BuildStorageTree);
            break;
        case kNodeLocalDrive: open(); break;
        case kNodeHardDrive:
            open();
            menu->addAction(tr("Quick Scan"), this, [this] { LaunchScan(false); });
            menu->addAction(tr("Full Scan"), this, [this] { LaunchScan(true); });
            break;
        case kNodeRepository:
            open();
            menu->addAction(tr("Save All VHDs"), this, [this] { frame_->commands()->SaveVhds(ExportKind::kAll); });
            menu->addAction(tr("Save Raw Partition"), frame_->commands(), &NodeCommands::SaveRawPartition);
            menu->addAction(tr("Mount..."), frame_->commands(), &NodeCommands::MountSelection);
            break;
        case kNodeVhd:
            open();
            menu->addAction(tr("Save as VHD"), this, [this] { frame_->commands()->SaveVhds(ExportKind::kVhd); });
            menu->addAction(tr("Save as Disk Image"), this, [this] { frame_->commands()->SaveVhds(ExportKind::kImage); });
            menu->addAction(tr("Save as QCOW2..."), this, [this] { frame_->commands()->SaveConverted("qcow2"); });
            menu->addAction(tr("Save as VMDK..."), this, [this] { frame_->commands()->SaveConverted("vmdk"); });
            menu->addAction(tr("Save as VHDX..."), this, [this] { frame_->commands()->SaveConverted("vhdx"); });
            menu->addAction(tr("Mount..."), frame_->commands(), &NodeCommands::MountSelection);
            if (frame_->commands()->FilesAvailable()) menu->addAction(tr("Files"), frame_->commands(), &NodeCommands::OpenFiles);
            break;
        case kNodePartition:
        case kNodeGuestVolume:
            open();
            menu->addAction(tr("Files"), frame_->commands(), &NodeCommands::OpenFiles);
            break;
        default: delete menu; return nullptr;
    }
    menu->addAction(tr("Settings"), frame_, &MainFrame::OpenSettingsWindow);
    return menu;
}

void HardDrivesTree::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->pos();
    QTreeWidgetItem* item = nullptr;
    QPointer<QTreeWidget> self(this);
    QTreeWidgetItem* before = currentItem();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu key opens the selected node's menu at that node.
        item = currentItem();
        if (item) at = visualItemRect(item).bottomLeft();
    } else {
        item = itemAt(at);
        if (item) setCurrentItem(item);
    }
    if (!item) return;
    if (QMenu* menu = PopupFor(IdentifySelection())) {
        // From the keyboard (the menu key, Shift+F10) the first command is highlighted,
        // so that Enter runs it and the arrows start from it.
        if (event->reason() == QContextMenuEvent::Keyboard && !menu->actions().isEmpty())
            menu->setActiveAction(menu->actions().first());
        // A menu left without a command (Esc, a click elsewhere) gives the selection
        // back as it was, so that the toolbar and menus act on the page shown.
        QAction* chosen = menu->exec(viewport()->mapToGlobal(at));
        if (!chosen && self && before && before != item && indexFromItem(before).isValid()) {
            setCurrentItem(before);
            IdentifySelection();
        }
    }
}

void HardDrivesTree::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 is the menu key for those without one.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        contextMenuEvent(&menu);
        return;
    }
    // Tab goes into the page shown (never to another page), where Tab comes back.
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        frame_->FocusPage();
        return;
    }
    // Enter opens the selected node's page, as a click on it does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        int k = IdentifySelection();
        frame_->OpenNodeWindow(node(), k);
        setFocus();  // the keyboard stays in the tree
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void HardDrivesTree::LaunchScan(bool fullScan) {
    Application* app = Application::Instance();
    if (IdentifySelection() != kNodeHardDrive) return;
    const int position = node().drive;
    if (position < 0 || position >= app->DriveCount()) return;
    HardDriveInfo& drive = (*app->storageTable)[position];
    int partitionIndex = -1;
    if (drive.partitionCount > 0) {
        QStringList details;
        for (int p = 0; p < drive.partitionCount && p < kMaxDrivePartitions; ++p)
            details << QString::fromStdString(SafeText(PartitionDetails(drive.partitions[size_t(p)])));
        ScanOptionDialog options(drive.partitionCount, drive.partitions[0].isGpt != 0, this, details);
        if (options.exec() != QDialog::Accepted) return;
        partitionIndex = options.fullDrive() ? -1 : options.chosenIndex();
    }
    // The scan fills a scratch record; the drive's own record, its nodes and its
    // windows change only when the scan gives results.
    auto scratch = std::make_unique<HardDriveInfo>();
    CopyDriveFacts(drive, *scratch);
    QElapsedTimer sinceOk;  // for CORVANTA_TIMING: from the scan's start to the tree drawn
    sinceOk.start();
    ScanDialog dialog(*scratch, fullScan, drive.driveNumber, partitionIndex, this);
    dialog.exec();
    ScanOutcome outcome = DescribeScanOutcome(*scratch, dialog.job(), fullScan);
    if (outcome.cancelled) {
        // Only a drive scanned before has results to keep.
        QMessageBox said(QMessageBox::Information, kApplicationCaption,
                         drive.scanned ? tr("scan cancelled; earlier results kept") : tr("scan cancelled"),
                         QMessageBox::Ok, this);
        said.exec();
        return;
    }
    QString problems;
    for (const auto& p : outcome.problems) problems += "\n" + QString::fromStdString(SafeText(p));
    for (const auto& w : outcome.warnings) problems += "\nwarning: " + QString::fromStdString(SafeText(w));
    QMessageBox box(this);
    box.setWindowTitle(kApplicationCaption);
    box.setTextFormat(Qt::PlainText);
    if (outcome.failed) {
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(outcome.summary) + problems);
        box.exec();
        return;
    }
    // Fewer repositories than the drive's earlier results: those are asked about,
    // never thrown away on their own (hours of a full scan may be in them).
    if (drive.scanned && scratch->repositoryCount < drive.repositoryCount) {
        QMessageBox ask(QMessageBox::Warning, kApplicationCaption,
                        tr("This scan found %1; the earlier results of %2 hold %3.\n\nReplace the earlier results "
                           "with this scan's?")
                            .arg(scratch->repositoryCount == 0 ? tr("no storage repository")
                                                               : QString::fromStdString(ScanResultsText(*scratch)),
                                 QString::fromStdString(SafeText(drive.name)), QString::fromStdString(ScanResultsText(drive))),
                        QMessageBox::NoButton, this);
        ask.setTextFormat(Qt::PlainText);
        QPushButton* keep = ask.addButton(tr("Keep Earlier Results"), QMessageBox::RejectRole);
        ask.addButton(tr("Replace"), QMessageBox::AcceptRole);
        ask.setDefaultButton(keep);
        ask.exec();
        if (ask.clickedButton() == keep) return;
    }
    // A full scan stopped by an unreadable sector still shows what it found.
    frame_->CloseWindowsOfDrive(position);
    drive = std::move(*scratch);
    FillDriveNode(position);
    // The host's names do not make a scan fail; what gave none is said beside the result.
    for (const QString& warning : AttachNames()) problems += "\n" + warning;
    if (qEnvironmentVariableIsSet("CORVANTA_TIMING")) {
        viewport()->repaint();  // laid out and drawn, as the person will see it
        std::fprintf(stderr, "corvanta: timing: scan to filled tree: %.3f s, %d items\n", sinceOk.nsecsElapsed() / 1e9,
                     int(nodes_.size()));
    }
    if (!outcome.stoppedEarly && !outcome.lessThanHeld) {
        box.setIcon(QMessageBox::Information);
        box.setText((drive.repositoryCount == 0
                         ? QStringLiteral("Scan Hard Drive Successfull: No Xen Storage Repository found")
                         : QString::asprintf("Scan Hard Drive Successfull: %d Xen Storage Repositories found",
                                             drive.repositoryCount)) +
                    problems);
    } else {
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(outcome.summary) + ", but not all of the drive could be read:" + problems);
    }
    box.exec();
}


bool HardDrivesTree::SelectNode(const NodeRef& ref, int k) {
    for (const auto& [item, n] : nodes_) {
        if (n->kind != k || n->ref.drive != ref.drive) continue;
        if (k >= kNodeRepository && n->ref.repository != ref.repository) continue;
        if (k >= kNodeVhd && n->ref.vhd != ref.vhd) continue;
        setCurrentItem(item);
        IdentifySelection();
        return true;
    }
    Say(this, tr("That disk is no longer in the tree (a scan or a refresh replaced it): select it again."));
    return false;
}

QStringList HardDrivesTree::AttachNames() {
    Application* app = Application::Instance();
    // A host database can take seconds to read: it is read on a thread of its own
    // while a modal progress window keeps the program drawn and nothing else touches
    // the drive table.
    NameReport report;
    {
        QProgressDialog waiting(tr("Reading the host's names for its disks..."), QString(), 0, 0, this);
        waiting.setWindowTitle(kApplicationCaption);
        waiting.setWindowModality(Qt::WindowModal);
        waiting.setMinimumDuration(400);
        waiting.setCancelButton(nullptr);
        QEventLoop loop;
        std::thread reader([&] {
            report = AttachHostNamesOrBackup(*app->storageTable);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        reader.join();
    }
    model_.RefreshLabels(*app->storageTable);
    for (const auto& [item, node] : nodes_) ShowLabel(item, *node);
    QStringList warnings;
    for (const std::string& w : report.warnings) warnings << QString::fromStdString(SafeText(w));
    return warnings;
}

bool HardDrivesTree::AddDriveRecord(uint32_t n, std::string* error) {
    StorageTable& table = *Application::Instance()->storageTable;
    HardDriveInfo& record = table[table.driveCount];
    record = HardDriveInfo{};
    if (!OpenHardDrive(n, record, error)) return false;
    TreeNode* node = model_.AddDriveNode(record, table.driveCount);
    ++table.driveCount;
    QTreeWidgetItem* storages = ItemOf(model_.ConnectedStorages());
    if (node && storages) {
        // Among the drives in the order of their numbers.
        int at = storages->childCount();
        for (int k = 0; k < storages->childCount(); ++k) {
            auto other = nodes_.find(storages->child(k));
            if (other != nodes_.end() && other->second->kind == kNodeHardDrive && other->second->ref.drive < table.driveCount &&
                table[other->second->ref.drive].driveNumber > record.driveNumber) {
                at = k;
                break;
            }
        }
        auto* item = new QTreeWidgetItem();
        storages->insertChild(at, item);
        ShowLabel(item, *node);
        item->setIcon(0, TreePicture(node->picture));
        nodes_[item] = node;
        storages->setExpanded(true);
    }
    return true;
}

void HardDrivesTree::OpenDevice() {
    Application* app = Application::Instance();
    StorageTable& table = *app->storageTable;
    // The limit is the smaller of the setting and what the table can hold.
    if (table.driveCount >= std::min(app->settings.maxOpenedStorages, table.Capacity())) {
        Say(this, "Maximum number of devices is opened. Change settings to increase maximum number of opened devices");
        return;
    }
    QStringList open;
    for (int i = 0; i < table.driveCount; ++i) open << QString::fromStdString(table[i].devicePath);
    OpenDeviceDialog dialog(open, this);
    if (dialog.exec() != QDialog::Accepted || dialog.chosenPath().isEmpty()) return;
    const std::string path = dialog.chosenPath().toStdString();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        Say(this, tr("%1 cannot be opened: %2").arg(Shown(path), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const int n = int(AddDrivePath(path));
    for (int i = 0; i < table.driveCount; ++i) {
        if (table[i].driveNumber == uint32_t(n)) {
            Say(this, "Device is already opened");
            return;
        }
    }
    if (!dialog.chosenMap().isEmpty()) {
        if (std::string why = AddRescueMap(uint32_t(n), path, dialog.chosenMap().toStdString()); !why.empty()) {
            Say(this, tr("%1 cannot be used: %2").arg(dialog.chosenMap(), Shown(why)));
            return;
        }
    }
    std::string error;
    if (!AddDriveRecord(uint32_t(n), &error)) {
        Say(this, tr("%1 cannot be opened: %2").arg(Shown(DrivePath(uint32_t(n))), Shown(error)));
        return;
    }
    // A member may complete an md array: its drive joins the others, and the members
    // already open now say where their data is read.
    const std::vector<std::string> paths = CurrentDrivePaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!IsMdArrayPath(paths[i])) continue;
        bool listed = false;
        for (int k = 0; k < table.driveCount && !listed; ++k) listed = table[k].driveNumber == uint32_t(i);
        // An array that cannot be read yet is said on its members' pages.
        if (!listed && table.driveCount < table.Capacity()) (void)AddDriveRecord(uint32_t(i), nullptr);
    }
    for (int k = 0; k < table.driveCount; ++k) table[k].raid = RaidFactsOfDrive(table[k].driveNumber);
    model_.RefreshLabels(table);
    for (const auto& [item, node] : nodes_) ShowLabel(item, *node);
    AttachNames();  // the new drive may hold the host's database
    emit drivesChanged();
}

}  // namespace corvanta::app
