#include "app/open_device_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>

#include "app/folder_chooser.h"
#include "storage/drive_list.h"

namespace corvanta::app {

OpenDeviceDialog::OpenDeviceDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Dialog");
    auto* layout = new QGridLayout(this);
    deviceList_ = new QComboBox(this);
    deviceList_->setAccessibleName(tr("Device"));
    // The listing as it stands (drives attached since are added to it), then the
    // machine's drives a given drive map leaves out.
    for (const std::string& path : ListDrives()) deviceList_->addItem(QString::fromStdString(path));
    for (const std::string& path : MachineDrivesNotListed()) deviceList_->addItem(QString::fromStdString(path));
    deviceList_->setCurrentIndex(deviceList_->count() ? 0 : -1);
    deviceList_->setMinimumWidth(360);
    auto* fieldLabel = new QLabel(tr("Or an image file or a folder of VHD files:"), this);
    pathField_ = new QLineEdit(this);
    pathField_->setAccessibleName(tr("Image file or folder"));
    pathField_->setPlaceholderText(tr("/media/usb/host-disk.img"));
    fieldLabel->setBuddy(pathField_);
    browse_ = new QPushButton(tr("Browse..."), this);
    auto* menu = new QMenu(browse_);
    menu->addAction(tr("Image File..."), this, [this] {
        QFileDialog dialog(this, tr("Open a disk image file"), LastChosenFolder());
        MakeQuiet(dialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            pathField_->setText(dialog.selectedFiles().front());
    });
    menu->addAction(tr("Folder of VHD Files..."), this, [this] {
        const QString folder = ChooseFolder(this, tr("Open a folder of VHD files as a drive"), QString());
        if (!folder.isEmpty()) pathField_->setText(folder);
    });
    browse_->setMenu(menu);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(deviceList_, 0, 0, 1, 2);
    layout->addWidget(fieldLabel, 1, 0, 1, 2);
    layout->addWidget(pathField_, 2, 0);
    layout->addWidget(browse_, 2, 1);
    layout->addWidget(buttons, 3, 0, 1, 2);
}

void OpenDeviceDialog::accept() {
    chosen_ = pathField_->text().trimmed().isEmpty() ? deviceList_->currentText() : pathField_->text().trimmed();
    QDialog::accept();
}

}  // namespace corvanta::app
