#include "app/open_device_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>

#include "app/folder_chooser.h"
#include "storage/drive.h"
#include "storage/drive_list.h"
#include "storage/format_size.h"

namespace corvanta::app {

namespace {

// "/dev/loop3 (64.00 MBs)": a drive's size beside its path, when it can be opened to ask.
QString DriveText(const std::string& path) {
    QString text = QString::fromStdString(path);
    uint64_t bytes = 0;
    if (auto drive = FileDrive::Open(path, nullptr); drive && drive->Length(bytes) && bytes > 0)
        text += " (" + QString::fromStdString(SizeString(bytes / 512)) + ")";
    return text;
}

// Where image files are looked for: where the last one came from, else beside an image
// already open, else the home folder.
QString& LastImageFolder() {
    static QString folder;
    return folder;
}

// An existing file chosen from the folder the last image came from, or empty.
QString ChooseExistingFile(QWidget* parent, const QString& title) {
    QFileDialog dialog(parent, title, LastImageFolder().isEmpty() ? QDir::homePath() : LastImageFolder());
    MakeQuiet(dialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

}  // namespace

OpenDeviceDialog::OpenDeviceDialog(const QStringList& openPaths, QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Open Device"));
    auto* layout = new QGridLayout(this);
    deviceList_ = new QComboBox(this);
    deviceList_->setAccessibleName(tr("Device"));
    // The listing as it stands (drives attached since are added to it), then the
    // machine's drives a given drive map leaves out; a drive already open is marked,
    // and the first one that is not is offered.
    std::vector<std::string> paths = ListDrives();
    for (const std::string& path : MachineDrivesNotListed()) paths.push_back(path);
    int offered = -1;
    for (const std::string& path : paths) {
        const bool open = openPaths.contains(QString::fromStdString(path));
        deviceList_->addItem(DriveText(path) + (open ? tr(" - open already") : QString()), QString::fromStdString(path));
        if (!open && offered < 0) offered = deviceList_->count() - 1;
    }
    deviceList_->setCurrentIndex(offered);
    if (LastImageFolder().isEmpty())
        for (const QString& path : openPaths)
            if (QFileInfo(path).isFile()) {
                LastImageFolder() = QFileInfo(path).absolutePath();
                break;
            }
    deviceList_->setMinimumWidth(360);
    auto* fieldLabel = new QLabel(tr("Or an image file or a folder of VHD files:"), this);
    pathField_ = new QLineEdit(this);
    pathField_->setAccessibleName(tr("Image file or folder"));
    pathField_->setPlaceholderText(tr("/media/usb/host-disk.img"));
    fieldLabel->setBuddy(pathField_);
    browse_ = new QPushButton(tr("Browse..."), this);
    auto* menu = new QMenu(browse_);
    menu->addAction(tr("Image File..."), this, [this] {
        const QString file = ChooseExistingFile(this, tr("Open a disk image file"));
        if (!file.isEmpty()) {
            pathField_->setText(file);
            LastImageFolder() = QFileInfo(file).absolutePath();
        }
    });
    menu->addAction(tr("Folder of VHD Files..."), this, [this] {
        const QString folder = ChooseFolder(this, tr("Open a folder of VHD files as a drive"), QString());
        if (!folder.isEmpty()) pathField_->setText(folder);
    });
    browse_->setMenu(menu);
    // A rescue image goes with the mapfile ddrescue wrote beside it.
    auto* mapLabel = new QLabel(tr("Its rescue map (a GNU ddrescue mapfile), if any:"), this);
    mapField_ = new QLineEdit(this);
    mapField_->setAccessibleName(tr("Rescue map"));
    mapField_->setPlaceholderText(tr("/media/usb/host-disk.map"));
    mapLabel->setBuddy(mapField_);
    browseMap_ = new QPushButton(tr("Browse..."), this);
    browseMap_->setAccessibleName(tr("Browse for the rescue map"));
    connect(browseMap_, &QPushButton::clicked, this, [this] {
        const QString file = ChooseExistingFile(this, tr("The image's GNU ddrescue mapfile"));
        if (!file.isEmpty()) mapField_->setText(file);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(deviceList_, 0, 0, 1, 2);
    layout->addWidget(fieldLabel, 1, 0, 1, 2);
    layout->addWidget(pathField_, 2, 0);
    layout->addWidget(browse_, 2, 1);
    layout->addWidget(mapLabel, 3, 0, 1, 2);
    layout->addWidget(mapField_, 4, 0);
    layout->addWidget(browseMap_, 4, 1);
    layout->addWidget(buttons, 5, 0, 1, 2);
}

void OpenDeviceDialog::accept() {
    chosen_ = pathField_->text().trimmed().isEmpty() ? deviceList_->currentData().toString() : pathField_->text().trimmed();
    chosenMap_ = mapField_->text().trimmed();
    QDialog::accept();
}

}  // namespace corvanta::app
