#pragma once
// Picks a drive to open: every drive of the listing (or of the drive map), by path.

#include <QComboBox>
#include <QDialog>
#include <vector>

namespace corvanta::app {

class OpenDeviceDialog : public QDialog {
    Q_OBJECT
public:
    explicit OpenDeviceDialog(QWidget* parent = nullptr);
    // After OK: the drive number of the chosen entry, or −1 when the list is empty.
    int chosenDevice() const;
    QComboBox* deviceList() const { return deviceList_; }
    // OK: takes the chosen entry.
    void accept() override;

private:
    QComboBox* deviceList_;
    std::vector<int32_t> deviceNumbers_;
    int chosenIndex_ = -1;
};

}  // namespace corvanta::app
