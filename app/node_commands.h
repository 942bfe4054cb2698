#pragma once
// What the tree's selected node can be asked to do: exports through the siblings,
// conversions, a mount, the Files window. Each command reads the selection from the
// tree and starts its work with a row in the Exports pane.

#include <QObject>
#include <QString>
#include <functional>

#include "export/export_plan.h"
#include "storage/records.h"

namespace corvanta::app {

class MainFrame;
class HardDrivesTree;

class NodeCommands : public QObject {
    Q_OBJECT
public:
    NodeCommands(MainFrame* frame, HardDrivesTree* tree);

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
    // Plan Rescue...: a ddrescue domain mapfile of what the selected drive's quick scan,
    // or the selected disk, needs (corvanta-cli rescue-plan, shown in the Exports pane).
    void PlanRescue();

private:
    // `repository`: whose disks the plan writes, so that existing files of other disks are named.
    // `neededBytes`: what it is estimated to take (asked first when the target has less);
    // `retry` runs the same export again, into a folder chosen anew, should it fail.
    void StartExport(const ExportPlan& plan, const QString& folder, const QString& title,
                     const StorageRepositoryInfo* repository, uint64_t neededBytes, std::function<void()> retry);
    // A folder chooser saying `purpose`, opened in the folder used last.
    QString ChooseOutputFolder(const QString& purpose);
    // `command` run again on the node selected now, found anew in the tree.
    std::function<void()> RetryOf(std::function<void()> command);

    MainFrame* frame_;
    HardDrivesTree* tree_;
    QString outputFolder_;  // the folder chosen for the last VHD export
};

}  // namespace corvanta::app
