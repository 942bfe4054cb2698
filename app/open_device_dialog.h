#pragma once
// Picks a drive to open: a drive of the listing (or of the drive map), one of the
// machine's drives not listed yet (attached since), or any image file or folder of
// VHD files named in its field or found with Browse....

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

namespace corvanta::app {

class OpenDeviceDialog : public QDialog {
    Q_OBJECT
public:
    // `openPaths`: the drives open now, marked in the list and not offered first.
    explicit OpenDeviceDialog(const QStringList& openPaths, QWidget* parent = nullptr);
    // After OK: the path to open (the field's, else the chosen entry's), or empty.
    QString chosenPath() const { return chosen_; }
    QComboBox* deviceList() const { return deviceList_; }
    QLineEdit* pathField() const { return pathField_; }
    QPushButton* browseButton() const { return browse_; }
    // The image's GNU ddrescue mapfile, when one was given (a device or folder takes none).
    QString chosenMap() const { return chosenMap_; }
    QLineEdit* mapField() const { return mapField_; }
    // OK: takes the field, else the chosen entry.
    void accept() override;

private:
    QComboBox* deviceList_;
    QLineEdit* pathField_;
    QPushButton* browse_;
    QLineEdit* mapField_;
    QPushButton* browseMap_;
    QString chosen_;
    QString chosenMap_;
};

}  // namespace corvanta::app
