#include "app/open_device_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "storage/drive_access.h"

namespace corvanta::app {

OpenDeviceDialog::OpenDeviceDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dialog");
    auto* layout = new QVBoxLayout(this);
    deviceList_ = new QComboBox(this);
    deviceList_->setAccessibleName(tr("Device"));
    CountPhysicalDrives(deviceNumbers_);
    for (int32_t n : deviceNumbers_) deviceList_->addItem(QString::fromStdString(DrivePath(uint32_t(n))));
    deviceList_->setCurrentIndex(deviceNumbers_.empty() ? -1 : 0);
    deviceList_->setMinimumWidth(360);
    layout->addWidget(deviceList_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void OpenDeviceDialog::accept() {
    chosenIndex_ = deviceList_->currentIndex();
    QDialog::accept();
}

int OpenDeviceDialog::chosenDevice() const {
    if (chosenIndex_ < 0 || size_t(chosenIndex_) >= deviceNumbers_.size()) return -1;
    return deviceNumbers_[size_t(chosenIndex_)];
}

}  // namespace corvanta::app
