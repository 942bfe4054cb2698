#pragma once
// The modal dialog of a running scan: its mode, the drive's progress, Cancel. The
// scan runs on a worker thread through the core's scan runner; the dialog ends at
// the first tick of its one-second timer after that thread has ended, whether the
// scan finished, failed or was cancelled.

#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <thread>

#include "scan/scan_jobs.h"
#include "scan/scan_runner.h"

namespace corvanta::app {

class ScanDialog : public QDialog {
    Q_OBJECT
public:
    ScanDialog(HardDriveInfo& drive, bool fullScan, uint32_t driveNumber, int partitionIndex,
               QWidget* parent = nullptr);
    ~ScanDialog() override;

    int exec() override;
    // What the scan came to; valid once exec() has returned.
    const ScanJobResult& job() const { return job_; }
    bool cancelRequested() const { return cancelRequested_; }
    QLineEdit* modeText() const { return modeText_; }
    QLineEdit* statusText() const { return statusText_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // A scan that has run this long is not cancelled without asking.
    static constexpr int kAskAfterMs = 5000;

public slots:
    // Cancel, Esc and the close box: asks first once the scan has run a while.
    void RequestCancel();

protected:
    void reject() override { RequestCancel(); }  // Esc and the close box cancel; the timer ends the dialog
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowProgress(int percent);

    HardDriveInfo& drive_;
    bool fullScan_;
    uint32_t driveNumber_;
    int partitionIndex_;
    ScanRunner runner_;
    ScanJobResult job_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    bool cancelRequested_ = false;
    QElapsedTimer running_;
    QTimer timer_;
    QLineEdit* modeText_;
    QLineEdit* statusText_;
    QProgressBar* progressBar_;
    QPushButton* cancelButton_;
};

}  // namespace corvanta::app
