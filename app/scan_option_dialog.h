#pragma once
// Before a scan of a drive with a partition table: the whole drive, or one partition.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>

namespace corvanta::app {

class ScanOptionDialog : public QDialog {
    Q_OBJECT
public:
    // `details`: for each partition of the drive (by position), its type and size,
    // shown beside the list's own text ("GUID Partition 01").
    ScanOptionDialog(int partitionCount, bool listGpt, QWidget* parent = nullptr, const QStringList& details = {});
    // At OK: the box was ticked.
    bool fullDrive() const { return fullDrive_; }
    // At OK with the box clear: the partition (position in the drive's list) that the
    // chosen entry names, or −1 when none was chosen.
    int chosenIndex() const { return chosenIndex_; }
    QCheckBox* fullDriveBox() const { return fullDriveBox_; }
    QComboBox* partitionList() const { return partitionList_; }
    // What the chosen entry's partition is (type and size).
    QLabel* detail() const { return detail_; }
    // OK: reads the box and the chosen entry.
    void accept() override;

private:
    QCheckBox* fullDriveBox_;
    QComboBox* partitionList_;
    QLabel* detail_;
    bool fullDrive_ = true;
    int chosenIndex_ = -1;
};

}  // namespace corvanta::app
