#include "app/node_commands.h"

#include "app/child_frame.h"
#include "app/files_page.h"
#include "storage/rescue_maps.h"

#include <QStatusBar>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/application.h"
#include "app/exports_pane.h"
#include "app/folder_chooser.h"
#include "app/hard_drives_tree.h"
#include "app/main_frame.h"
#include "access/disk_address.h"
#include "app/message_box.h"
#include "export/existing_outputs.h"
#include "export/export_record.h"
#include "export/export_size.h"
#include "export/sibling_process.h"
#include "storage/drive_list.h"
#include "tree/labels.h"

namespace corvanta::app {

NodeCommands::NodeCommands(MainFrame* frame, HardDrivesTree* tree) : QObject(frame), frame_(frame), tree_(tree) {}

void NodeCommands::StartExport(const ExportPlan& plan, const QString& folder, const QString& title,
                                 const StorageRepositoryInfo* repository, uint64_t neededBytes,
                                 std::function<void()> retry) {
    if (!plan.ok) {
        Say(tree_, Shown(plan.error));
        return;
    }
    if (!plan.existing.empty()) {
        // What each file holds: another disk's file of the same name is lost if replaced.
        QString list;
        int others = 0;
        if (repository) {
            for (const ExistingOutput& e : DescribeExistingOutputs(*repository, plan.existing)) {
                list += "\n" + Shown(e.text);
                others += e.otherDisk ? 1 : 0;
            }
        } else {
            for (const auto& path : plan.existing) list += "\n" + Shown(path);
        }
        QString text = tr("These files exist already:%1").arg(list);
        if (others > 0)
            text += tr("\n\n%1 of them hold other disks than the ones to be saved under their names: replacing "
                       "them loses those disks' files.").arg(others);
        QMessageBox box(QMessageBox::Warning, kApplicationCaption, text + tr("\n\nDo you want to replace them?"),
                        QMessageBox::Yes | QMessageBox::No, tree_);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(others > 0 ? QMessageBox::No : QMessageBox::Yes);
        if (box.exec() != QMessageBox::Yes) {
            frame_->exports()->AddNotice(title, tr("nothing was saved: the existing files in %1 were kept").arg(folder));
            return;
        }
    }
    if (!ConfirmRoom(tree_, title, neededBytes, folder)) return;
    std::string message;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // A record the sibling writes its outcome into, read at the next start should the
    // program quit first.
    const std::string record = CreateExportRecord({title.toStdString(), folder.toStdString(), int(plan.runs.size()), plan.outputs});
    auto process = StartRecorded(record, [&] { return SiblingProcess::Start(plan.sibling, plan.runs.front(), &message); });
    QApplication::restoreOverrideCursor();
    if (!process) {
        if (!record.empty()) ::unlink(record.c_str());
        Say(tree_, Shown(message).trimmed());
        return;
    }
    QStringList details;
    for (const auto& run : plan.runs) details << QString::fromStdString(run);
    ExportRow* row = frame_->exports()->Add(std::move(process), title, details.join("\n\n"), folder, plan.sibling,
                                            std::vector<std::string>(plan.runs.begin() + 1, plan.runs.end()));
    frame_->exports()->OfferRetry(row, std::move(retry), neededBytes);
    frame_->exports()->SetRecord(row, record);
}

QString NodeCommands::ChooseOutputFolder(const QString& purpose) {
    return ChooseFolder(tree_, purpose, QString::fromStdString(Application::Instance()->settings.workingDirectory));
}

std::function<void()> NodeCommands::RetryOf(std::function<void()> command) {
    const NodeRef chosen = tree_->node();
    const int k = tree_->kind();
    return [this, chosen, k, command] {
        if (tree_->SelectNode(chosen, k)) command();
    };
}

void NodeCommands::SaveVhds(ExportKind exportKind) {
    Application* app = Application::Instance();
    int k = tree_->IdentifySelection();
    if ((exportKind == ExportKind::kAll) != (k == kNodeRepository) || (k != kNodeRepository && k != kNodeVhd)) return;
    const HardDriveInfo& drive = (*app->storageTable)[tree_->node().drive];
    const StorageRepositoryInfo& repository = drive.repositories[size_t(tree_->node().repository)];
    if (exportKind == ExportKind::kAll && repository.vhds.Count() == 0) {
        Say(tree_, "Storage repository is empty");
        return;
    }
    // Save All: the deleted disks only when the person says so, every count the count written.
    int deleted = 0;
    for (int i = 0; i < repository.vhds.Count(); ++i) deleted += repository.vhds.Get(i)->deleted ? 1 : 0;
    const int live = repository.vhds.Count() - deleted;
    bool withDeleted = false;
    if (exportKind == ExportKind::kAll && deleted > 0) {
        const QString sr = Shown(RepositoryShortName(repository));
        const QString zeros = tr("Where other volumes have been written over a deleted disk since, its file holds "
                                 "zeros, and the export's summary says which sectors.");
        QMessageBox box(QMessageBox::Question, kApplicationCaption,
                        live > 0 ? tr("%1 holds %2 live and %3 deleted disks. Save the deleted disks too?\n\n%4")
                                       .arg(sr)
                                       .arg(live)
                                       .arg(deleted)
                                       .arg(zeros)
                                 : tr("%1 holds only deleted disks (%2). Save them?\n\n%3").arg(sr).arg(deleted).arg(zeros),
                        QMessageBox::Cancel, tree_);
        box.setTextFormat(Qt::PlainText);
        QPushButton* all = box.addButton(live > 0 ? tr("Save All %1").arg(live + deleted) : tr("Save %1").arg(deleted),
                                         QMessageBox::YesRole);
        QPushButton* liveOnly = live > 0 ? box.addButton(tr("Live Disks Only (%1)").arg(live), QMessageBox::NoRole) : nullptr;
        box.setDefaultButton(liveOnly ? liveOnly : all);
        box.exec();
        if (box.clickedButton() == all) withDeleted = true;
        else if (!liveOnly || box.clickedButton() != liveOnly) return;
    }
    const int count = exportKind == ExportKind::kAll ? live + (withDeleted ? deleted : 0) : 1;
    QString purpose;
    if (exportKind == ExportKind::kAll)
        purpose = tr("Save all %1 disks of %2 into").arg(count).arg(Shown(RepositoryShortName(repository)));
    else
        purpose = tr(exportKind == ExportKind::kVhd ? "Save %1 as VHD files into" : "Save %1 as a disk image into")
                      .arg(Shown(DiskShortName(*repository.vhds.Get(tree_->node().vhd))));
    QString folder = ChooseOutputFolder(purpose);
    outputFolder_ = folder;
    if (folder.isEmpty()) return;
    PublishSourceDrives(ExportSourceDrives(*app->storageTable, drive.driveNumber));
    RememberDeletedDisks(*app->storageTable);
    ExportPlan plan =
        PlanExport(drive, tree_->node().repository, exportKind, tree_->node().vhd, folder.toStdString(), withDeleted);
    QString title;
    if (exportKind == ExportKind::kAll) {
        title = tr("All %1 disks of %2 \u2192 %3").arg(count).arg(Shown(RepositoryShortName(repository)), folder);
    } else if (plan.ok) {
        // The disk's own file; its parents' files go beside it.
        title = tr("%1 \u2192 %2").arg(Shown(DiskShortName(*repository.vhds.Get(tree_->node().vhd))),
                                      QString::fromStdString(plan.outputs.front()));
        if (plan.outputs.size() == 2) title += tr(" and its parent's file");
        if (plan.outputs.size() > 2) title += tr(" and %1 parent files").arg(plan.outputs.size() - 1);
    }
    StartExport(plan, folder, title, &repository,
                ExportBytesEstimate(drive, tree_->node().repository, exportKind, tree_->node().vhd, withDeleted),
                RetryOf([this, exportKind] { SaveVhds(exportKind); }));
}

void NodeCommands::SaveRawPartition() {
    Application* app = Application::Instance();
    if (tree_->IdentifySelection() != kNodeRepository) return;
    const NodeRef chosen = tree_->node();
    QString what =
        Shown(RepositoryShortName((*app->storageTable)[chosen.drive].repositories[size_t(chosen.repository)]));
    QFileDialog dialog(tree_, tr("Save %1 as one raw partition file").arg(what));
    MakeQuiet(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("prt");
    dialog.setNameFilters({"All Files (*.*)", "Partition File (*.prt)", "Binary File (*.bin)"});
    dialog.setDirectory(LastChosenFolder().isEmpty() ? QString::fromStdString(app->settings.workingDirectory)
                                                     : LastChosenFolder());
    // The dialog's own question about an existing file is the only one asked.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString target = dialog.selectedFiles().front();
    RememberFolder(QFileInfo(target).absolutePath());
    if (tree_->IdentifySelection() != kNodeRepository) return;
    const HardDriveInfo& drive = (*app->storageTable)[tree_->node().drive];
    PublishSourceDrives(ExportSourceDrives(*app->storageTable, drive.driveNumber));
    RememberDeletedDisks(*app->storageTable);
    ExportPlan plan = PlanExport(drive, tree_->node().repository, ExportKind::kPartition, 0, target.toStdString());
    plan.existing.clear();
    const StorageRepositoryInfo& repository = drive.repositories[size_t(tree_->node().repository)];
    StartExport(plan, QFileInfo(target).absolutePath(),
                tr("%1, whole partition \u2192 %2").arg(Shown(RepositoryShortName(repository)), target), nullptr,
                ExportBytesEstimate(drive, tree_->node().repository, ExportKind::kPartition, 0),
                RetryOf([this] { SaveRawPartition(); }));
}

namespace {

// corvanta-cli's arguments for the selected repository (and disk): its range named
// by the drive's partition that it fills (`--partition P`, the repository is then
// slot 0), so that the command line finds the very repository the tree shows, however
// the tree's scan was run; N is the drive's number in the published map.
std::vector<std::string> NodeArguments(const HardDriveInfo& drive, const NodeRef& node, bool withDisk) {
    const StorageRepositoryInfo& repository = drive.repositories[size_t(node.repository)];
    int partition = -1;
    for (int p = 0; p < drive.partitionCount && p < kMaxDrivePartitions; ++p) {
        const PartitionEntry& e = drive.partitions[size_t(p)];
        if (e.sectorCount > 0 && e.startSector == repository.firstSector &&
            e.startSector + e.sectorCount - 1 == repository.lastSector)
            partition = p;
    }
    const int slot = partition >= 0 ? 0 : node.repository;
    std::string text = std::to_string(drive.driveNumber) + "/" + std::to_string(slot);
    if (withDisk) text += "/" + std::to_string(node.vhd);
    std::vector<std::string> args = {text, repository.type == kRepositoryFullScan ? "--full" : "--quick"};
    if (partition >= 0) args.insert(args.end(), {"--partition", std::to_string(partition)});
    return args;
}

}  // namespace

void NodeCommands::MountSelection() {
    Application* app = Application::Instance();
    QString folder;
    const int k = tree_->IdentifySelection();
    if (k != kNodeRepository && k != kNodeVhd) return;
    const NodeRef chosen = tree_->node();
    {
        const StorageRepositoryInfo& r = (*app->storageTable)[chosen.drive].repositories[size_t(chosen.repository)];
        const QString what =
            k == kNodeVhd ? Shown(DiskShortName(*r.vhds.Get(chosen.vhd))) : Shown(RepositoryShortName(r));
        folder = ChooseOutputFolder(tr("Mount %1 on an empty folder").arg(what));
    }
    if (folder.isEmpty()) return;
    if (!QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        Say(tree_, tr("%1 is not empty. Choose an empty folder to mount on.").arg(folder));
        return;
    }
    const HardDriveInfo& drive = (*app->storageTable)[chosen.drive];
    const StorageRepositoryInfo& repository = drive.repositories[size_t(chosen.repository)];
    std::vector<std::string> args = NodeArguments(drive, chosen, k == kNodeVhd);
    args.insert(args.begin(), "mount");
    args.insert(args.begin() + 2, folder.toStdString());
    std::string message;
    auto process = SiblingProcess::StartFrontEnd(args, &message);
    if (!process) {
        Say(tree_, Shown(message).trimmed());
        return;
    }
    QString what = k == kNodeVhd ? Shown(DiskShortName(*repository.vhds.Get(chosen.vhd)))
                                 : Shown(RepositoryShortName(repository));
    frame_->exports()->AddMount(std::move(process), what, folder);
}

bool NodeCommands::FilesAvailable() {
    const int k = tree_->IdentifySelection();
    if (k == kNodePartition || k == kNodeGuestVolume) return true;
    if (k != kNodeVhd) return false;
    // A disk without a partition table may hold a file system of its own.
    const VhdInfo* vhd =
        (*Application::Instance()->storageTable)[tree_->node().drive].repositories[size_t(tree_->node().repository)].vhds.Get(tree_->node().vhd);
    return vhd && vhd->partitionCount <= 0 && ReadsInside(*vhd);
}

void NodeCommands::OpenFiles() {
    Application* app = Application::Instance();
    const int k = tree_->IdentifySelection();
    if (k != kNodeVhd && k != kNodePartition && k != kNodeGuestVolume) return;
    const NodeRef chosen = tree_->node();
    const HardDriveInfo& drive = (*app->storageTable)[chosen.drive];
    std::vector<std::string> args = NodeArguments(drive, chosen, true);
    if (k != kNodeVhd && chosen.partition >= 0) args[0] += "/" + std::to_string(chosen.partition);
    if (k == kNodeGuestVolume) args[0] += "/" + std::to_string(chosen.volume);
    QStringList scan;
    for (size_t i = 1; i < args.size(); ++i) scan << QString::fromStdString(args[i]);
    // Each listing reads the disk alone, by its address, rather than scanning the drive
    // again (a repository of thousands of disks would make every folder wait for it).
    std::string error;
    if (auto address = AddressOfDisk(drive, chosen.repository, chosen.vhd, error)) {
        args[0].clear();
        scan = {"--disk", QString::fromStdString(AddressText(*address))};
        if (k != kNodeVhd && chosen.partition >= 0) scan << "--part" << QString::number(chosen.partition);
        if (k == kNodeGuestVolume) scan << "--volume" << QString::number(chosen.volume);
    }
    const TreeNode* shown = tree_->SelectedNode();
    const VhdInfo& vhd = *drive.repositories[size_t(chosen.repository)].vhds.Get(chosen.vhd);
    QString title = Shown(DiskShortName(vhd));
    if (k != kNodeVhd && shown) title += " " + Shown(shown->label.substr(0, shown->label.find(" (")));
    ChildFrame* child = frame_->OpenFilesWindow(chosen, k, QString::fromStdString(args[0]), scan, title);
    // A drive read with a rescue map: the page marks the files its holes touch.
    if (child && child->filesPage() && k != kNodeGuestVolume && !RescueMapPath(drive.driveNumber).empty()) {
        std::vector<std::string> whole = NodeArguments(drive, chosen, true);
        QStringList damage;
        for (const std::string& a : whole) damage << QString::fromStdString(a);
        const QString part = k == kNodePartition ? QString::fromStdString(vhd.partitions[size_t(chosen.partition)].name)
                                                 : QString("the whole disk");
        child->filesPage()->ReportDamage(damage, damage.value(0), part);
    }
}

void NodeCommands::PlanRescue() {
    Application* app = Application::Instance();
    const int k = tree_->IdentifySelection();
    if (k != kNodeHardDrive && k != kNodeVhd) return;
    const NodeRef chosen = tree_->node();
    const HardDriveInfo& drive = (*app->storageTable)[chosen.drive];
    const QString what = k == kNodeVhd
                             ? Shown(DiskShortName(*drive.repositories[size_t(chosen.repository)].vhds.Get(chosen.vhd)))
                             : QString::fromStdString(drive.name);
    QString folder = ChooseOutputFolder(tr("Write the rescue plan of %1 (a ddrescue domain mapfile) into").arg(what));
    if (folder.isEmpty()) return;
    const QString target = QDir(folder).filePath("rescue-domain.map");
    if (QFileInfo::exists(target) &&
        Say(tree_, tr("This file exists already:\n%1\n\nDo you want to replace it?").arg(target),
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The drive by its number, a disk by its numbers, as the scan of the drive gives them.
    std::vector<std::string> args = {"rescue-plan", std::to_string(drive.driveNumber)};
    if (k == kNodeVhd) {
        std::vector<std::string> disk = NodeArguments(drive, chosen, true);
        args.insert(args.end(), disk.begin(), disk.end());
    }
    args.insert(args.end(), {"--to", target.toStdString(), "--force"});
    PublishSourceDrives(ExportSourceDrives(*app->storageTable, drive.driveNumber));
    std::string message;
    auto process = SiblingProcess::StartFrontEnd(args, &message);
    if (!process) {
        Say(tree_, Shown(message).trimmed());
        return;
    }
    QStringList command;
    for (const auto& a : args) command << QString::fromStdString(a);
    frame_->exports()->Add(std::move(process), tr("Rescue plan of %1 \u2192 %2").arg(what, target),
                           "corvanta-cli " + command.join(' '), folder);
    frame_->statusBar()->showMessage(
        tr("Then: ddrescue -m %1 <the failing drive> <its image> <its map>, open the image with its map, and plan "
           "again until the plan says complete")
            .arg(target));
}

void NodeCommands::SaveConverted(const QString& format) {
    Application* app = Application::Instance();
    if (tree_->IdentifySelection() != kNodeVhd) return;
    const NodeRef chosen = tree_->node();
    const HardDriveInfo& drive = (*app->storageTable)[chosen.drive];
    const VhdInfo& vhd = *drive.repositories[size_t(chosen.repository)].vhds.Get(chosen.vhd);
    QString folder = ChooseOutputFolder(tr("Save %1 as %2 into").arg(Shown(DiskShortName(vhd)), format.toUpper()));
    if (folder.isEmpty()) return;
    QString target = QDir(folder).filePath(QString("VHD%1.%2").arg(chosen.vhd, 3, 10, QChar('0')).arg(format));
    std::vector<std::string> args = NodeArguments(drive, chosen, true);
    args.insert(args.begin(), {"export", format.toStdString()});
    args.insert(args.end(), {"--to", folder.toStdString()});
    if (QFileInfo::exists(target)) {
        if (Say(tree_, tr("These files exist already:\n%1\n\nDo you want to replace them?").arg(target),
                QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
        args.push_back("--force");
    }
    const QString title = tr("%1 \u2192 %2").arg(Shown(DiskShortName(vhd)), target);
    const uint64_t needed = ExportBytesEstimate(drive, chosen.repository, ExportKind::kImage, chosen.vhd);
    if (!ConfirmRoom(tree_, title, needed, folder)) return;
    PublishSourceDrives(ExportSourceDrives(*app->storageTable, drive.driveNumber));
    RememberDeletedDisks(*app->storageTable);
    std::string message;
    const std::string record = CreateExportRecord({title.toStdString(), folder.toStdString(), 1, {target.toStdString()}});
    auto process = StartRecorded(record, [&] { return SiblingProcess::StartFrontEnd(args, &message); });
    if (!process) {
        if (!record.empty()) ::unlink(record.c_str());
        Say(tree_, Shown(message).trimmed());
        return;
    }
    QStringList command;
    for (const auto& a : args) command << QString::fromStdString(a);
    ExportRow* row = frame_->exports()->Add(std::move(process), title, "corvanta-cli " + command.join(' '), folder);
    frame_->exports()->OfferRetry(row, RetryOf([this, format] { SaveConverted(format); }), needed);
    frame_->exports()->SetRecord(row, record);
}


}  // namespace corvanta::app
