#pragma once
// Before a scan of a drive with a partition table: the whole drive, or one partition.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>

namespace corvanta::app {

class ScanOptionDialog : public QDialog {
    Q_OBJECT
public:
    ScanOptionDialog(int partitionCount, bool listGpt, QWidget* parent = nullptr);
    // At OK: the box was ticked.
    bool fullDrive() const { return fullDrive_; }
    // At OK with the box clear: the partition (position in the drive's list) that the
    // chosen entry names, or −1 when none was chosen.
    int chosenIndex() const { return chosenIndex_; }
    QCheckBox* fullDriveBox() const { return fullDriveBox_; }
    QComboBox* partitionList() const { return partitionList_; }
    // OK: reads the box and the chosen entry.
    void accept() override;

private:
    QCheckBox* fullDriveBox_;
    QComboBox* partitionList_;
    bool fullDrive_ = true;
    int chosenIndex_ = -1;
};

}  // namespace corvanta::app
