/*
 * Runs a scan on a worker thread while a modal dialog shows its progress. exec() starts the
 * thread, which sends its progress and its end to the GUI thread as queued calls; the end closes
 * the dialog, and exec() joins the thread before returning. Cancelling only asks the runner to
 * stop, so the dialog stays open until the scan function has returned.
 */
#include "app/scan_dialog.h"

#include <QMessageBox>

#include <QCloseEvent>
#include <QVBoxLayout>

namespace corvanta::app {

// Keeps a reference to the drive, which the worker uses, so the drive must outlive the scan.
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

// Covers a thread that exec() has not joined: destroying a joinable std::thread ends the program,
// and the worker uses members of this dialog.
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
        // Set after job_ is stored, so whoever sees true knows that the result is written.
        finished_ = true;
        // The dialog ends as soon as the scan has; the timer only stands behind this.
        QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
    });
    running_.start();
    timer_.start();
    // The first control a person reaches is Cancel, the one thing to do here.
    QTimer::singleShot(0, cancelButton_, [this] { cancelButton_->setFocus(); });
    // The worker's end and the timer both call accept(), so a cancelled scan returns Accepted too;
    // cancelRequested() tells of the cancel.
    int result = QDialog::exec();
    timer_.stop();
    // The dialog ends only after the scan thread has: its results are complete.
    if (worker_.joinable()) worker_.join();
    return result;
}

// Up to 5000 ms it cancels at once; after 12700 ms it asks first, showing 12 s. The scan can end
// while the question is open, hence the second look at finished_.
void ScanDialog::RequestCancel() {
    if (finished_.load() || cancelRequested_) return;
    if (running_.isValid() && running_.elapsed() > kAskAfterMs) {
        QMessageBox box(QMessageBox::Question, tr("Corvanta"),
                        tr("The scan has run for %1 s. Cancel it? What it found so far is dropped; the drive's earlier "
                           "results are kept.")
                            .arg(running_.elapsed() / 1000),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes || finished_.load()) return;
    }
    cancelRequested_ = true;
    runner_.RequestCancel();
}

// The close is refused because the worker still uses the dialog; the scan's end closes it.
void ScanDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
    RequestCancel();
}

}  // namespace corvanta::app
