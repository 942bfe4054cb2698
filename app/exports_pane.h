#pragma once
// The "Exports" pane: every export, mount and conversion started in this run, one
// row each, in a person's words (what, and where to), with live progress and at its
// end what came of it. Every part of a row is a real widget, so the keyboard (Tab)
// and a screen reader reach its progress and its buttons.

#include <QDockWidget>
#include <QFrame>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "export/sibling_process.h"
#include "export/sibling_report.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QPushButton;
class QVBoxLayout;

namespace corvanta::app {

// "finished", "finished, 3 unreadable sectors written as zeros", "Failed: …".
QString ExportStateText(int exitStatus, const QString& summary);
// The same, a failure told by the sibling's own reason and the .partial files it kept.
QString ExportStateText(int exitStatus, const QString& summary, const SiblingReport& report);

// A row's text without the programs' own names ("quorrel: ", "corvanta-cli: ") at
// the start of its lines: a row speaks for the program a person started.
QString WithoutProgramNames(const QString& text);
// "48 MB", "1.5 GB": a size in a sentence.
QString BytesText(uint64_t bytes);
// What a person can do about a failed export: from the system's reason, the room the
// export needed, the room left on the target's file system and where that is mounted.
QString FailureAdvice(const QString& reason, uint64_t neededBytes, uint64_t freeBytes, const QString& mountedAt);
// "needs up to about 48 MB; 2 MB free on /media/x", or empty when `folder`'s file
// system has room for `neededBytes` (or cannot say).
QString FreeSpaceShortfall(uint64_t neededBytes, const QString& folder);
// True when `folder` has room for what `title` writes, or the person says to start anyway.
bool ConfirmRoom(QWidget* owner, const QString& title, uint64_t neededBytes, const QString& folder);

// Opens `folder` in the file manager; where there is none, says so and shows the
// path to copy. False when it was not opened.
bool OpenFolder(QWidget* owner, const QString& folder);

// `start` run with CORVANTA_EXPORT_RECORD naming `record` (when not empty), so that
// the sibling it starts records its own outcome there.
std::unique_ptr<SiblingProcess> StartRecorded(const std::string& record,
                                              const std::function<std::unique_ptr<SiblingProcess>()>& start);

// One export's row.
class ExportRow : public QFrame {
    Q_OBJECT
public:
    ExportRow(const QString& title, const QString& details, QWidget* parent);
    QString title() const;
    QString state() const;
    QString summary() const;
    QProgressBar* progress() const { return progress_; }
    // The row's button with this text, or null.
    QPushButton* button(const QString& text) const;

    void SetState(const QString& text);
    void SetSummary(const QString& text);
    void SetPercent(int percent);
    // Marks the row failed: its own colours and icon, the bar hidden, what to do said.
    void SetFailed(const QString& advice);
    bool failed() const { return failed_; }
    QString advice() const;
    QPushButton* AddButton(const QString& text);
    void RemoveButtons();

private:
    bool failed_ = false;
    QLabel* icon_;
    QLabel* advice_;
    QLabel* title_;
    QLabel* state_;
    QLabel* summary_;
    QProgressBar* progress_;
    QWidget* buttons_;
};

class ExportsPane : public QDockWidget {
    Q_OBJECT
public:
    explicit ExportsPane(QWidget* parent = nullptr);
    ~ExportsPane() override;

    // Watches a started sibling. `title` says what is written where; `details` (a
    // tooltip) the command lines; `folder` is where its outputs go (Open Folder).
    // `moreRuns`: command lines of the same sibling that follow, one after the other,
    // when one command line cannot carry the export; they are one row.
    ExportRow* Add(std::unique_ptr<SiblingProcess> process, const QString& title, const QString& details,
                   const QString& folder, Sibling sibling = Sibling::kVhdSaver, std::vector<std::string> moreRuns = {});
    // Watches a running `corvanta-cli mount` of `what` on `folder`: "mounted at FOLDER"
    // once it serves, with Open Folder, Open Files (a guest's files) and Unmount.
    void AddMount(std::unique_ptr<SiblingProcess> process, const QString& what, const QString& folder);
    // Offers "Retry Into Another Folder..." on `row` should it fail; `neededBytes` is
    // what the export was estimated to need, for the advice.
    void OfferRetry(ExportRow* row, std::function<void()> retry, uint64_t neededBytes);
    // The export record of `row` (see export/export_record.h): its later runs record
    // into it too, and it is marked seen when the row shows the end.
    void SetRecord(ExportRow* row, const std::string& record);
    // Rows for the exports that ran on after the program last quit: how they finished
    // (or that they still run). Returns how many.
    int ShowEarlierOutcomes();
    // A row that only says something of an export that did not start ("nothing was saved").
    void AddNotice(const QString& title, const QString& state);
    int NoticeCount() const { return int(notices_.size()); }
    ExportRow* Notice(int i) const { return notices_[size_t(i)]; }
    // Exports still writing (mounts not counted).
    int RunningCount() const;
    int MountedCount() const;
    // Runs of the saver not started yet (Save All in several runs): they start only
    // while the program runs.
    int PendingRunCount() const;
    // Asks every mount to unmount (as Ctrl-C does) and waits a little for them.
    void UnmountAll();
    int RowCount() const { return int(entries_.size()); }
    ExportRow* Row(int i) const { return entries_[size_t(i)].row; }
    // A mount's folder of a guest's files that its row opens (empty: none).
    QString FilesFolder(int i) const { return entries_[size_t(i)].filesFolder; }
    // Reads every running sibling's output and notices ends (the pane's timer calls it).
    void Poll();

private:
    std::vector<ExportRow*> notices_;
    struct Entry {
        std::unique_ptr<SiblingProcess> process;
        ExportRow* row;
        QString folder;
        SiblingReport report;
        bool mount = false;
        bool mounted = false;
        QString filesFolder;  // a mount's first folder of a guest's files
        Sibling sibling = Sibling::kVhdSaver;
        std::deque<std::string> pending;  // runs still to start
        int runs = 1;
        int status = 0;  // of the runs ended so far
        QStringList summaries;  // of the runs ended so far
        std::function<void()> retry;
        uint64_t neededBytes = 0;
        std::string record;
    };
    ExportRow* NewRow(const QString& title, const QString& details);
    void RunEnded(Entry& entry);
    void Finish(Entry& entry);
    void ShowMounted(Entry& entry);
    void AddOpenFolder(Entry& entry);

    QScrollArea* scroll_;
    QWidget* rows_;
    QVBoxLayout* layout_;
    QTimer timer_;
    std::vector<Entry> entries_;
    bool scrollToNewest_ = false;
};

}  // namespace corvanta::app
