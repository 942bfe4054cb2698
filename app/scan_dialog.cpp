#include "app/scan_dialog.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace corvanta::app {

ScanDialog::ScanDialog(HardDriveInfo& drive, bool fullScan, uint32_t driveNumber, int partitionIndex,
                       QWidget* parent)
    : QDialog(parent), drive_(drive), fullScan_(fullScan), driveNumber_(driveNumber), partitionIndex_(partitionIndex) {
    setWindowTitle(QString::asprintf(fullScan ? "Full Scan: Hard Drive %02d" : "Quick Scan: Hard Drive %02d",
                                     int(driveNumber)));
    auto* layout = new QVBoxLayout(this);
    modeText_ = new QLineEdit(fullScan ? "Full Scan Mode" : "Quick Scan Mode", this);
    statusText_ = new QLineEdit(this);
    for (QLineEdit* e : {modeText_, statusText_}) e->setReadOnly(true);
    modeText_->setAccessibleName(tr("Scan mode"));
    statusText_->setAccessibleName(tr("Scan status"));
    progressBar_ = new QProgressBar(this);
    progressBar_->setRange(0, 100);
    progressBar_->setAccessibleName(tr("Scan progress"));
    cancelButton_ = new QPushButton("Cancel", this);
    layout->addWidget(modeText_);
    layout->addWidget(statusText_);
    layout->addWidget(progressBar_);
    layout->addWidget(cancelButton_, 0, Qt::AlignHCenter);
    setMinimumWidth(520);
    connect(cancelButton_, &QPushButton::clicked, this, &ScanDialog::RequestCancel);
    ShowProgress(0);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (finished_.load()) accept();
    });
}

ScanDialog::~ScanDialog() {
    if (worker_.joinable()) {
        runner_.RequestCancel();
        worker_.join();
    }
}

void ScanDialog::ShowProgress(int percent) {
    percent = std::clamp(percent, 0, 100);
    statusText_->setText(QString::asprintf("Scanning Hard Drive %02d: %d%% Done", int(driveNumber_), percent));
    progressBar_->setValue(percent);
}

int ScanDialog::exec() {
    finished_ = false;
    cancelRequested_ = false;
    worker_ = std::thread([this] {
        auto onProgress = [this](int32_t p) {
            QMetaObject::invokeMethod(this, [this, p] { ShowProgress(p); }, Qt::QueuedConnection);
        };
        job_ = fullScan_ ? RunFullScan(drive_, partitionIndex_, runner_, onProgress)
                         : RunQuickScan(drive_, partitionIndex_, runner_, onProgress);
        finished_ = true;
    });
    timer_.start();
    int result = QDialog::exec();
    timer_.stop();
    // The dialog ends only after the scan thread has: its results are complete.
    if (worker_.joinable()) worker_.join();
    return result;
}

void ScanDialog::RequestCancel() {
    cancelRequested_ = true;
    runner_.RequestCancel();
}

void ScanDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    RequestCancel();
}

}  // namespace corvanta::app
