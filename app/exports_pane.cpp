/*
 * Runs exports and mounts as separate processes and shows each as a row in a dock. Add() and
 * AddMount() store the process with its row in an entry, and a timer calls Poll(), which reads
 * output, moves the progress bar and passes an ended process to RunEnded(). That starts the
 * export's next part or calls Finish(), which writes the final state, advice and buttons.
 * SetRecord() and OfferRetry() find their entry by its row, so they work only after Add(). The
 * free functions turn exit statuses and error text into the words shown.
 */
#include "app/exports_pane.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <csignal>

#include "app/main_frame.h"
#include "export/export_plan.h"
#include "export/export_record.h"

namespace corvanta::app {

namespace {

QLabel* NewLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);  // paths and the siblings' words may hold anything
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

QString PartialsText(const std::vector<std::string>& partials) {
    if (partials.empty()) return {};
    QString text = QObject::tr("what was written is kept as %1").arg(QString::fromStdString(partials.front()));
    if (partials.size() > 1) text += QObject::tr(" and %1 more .partial files").arg(partials.size() - 1);
    return text;
}

// Each run's "quorrel: wrote 40 of 40 files", added up; else every run's summary.
QString RunsSummary(const QStringList& summaries) {
    // "wrote 40 of 40 files" and "wrote 9 of 10 files" become "wrote 49 of 50 files, in 2 runs".
    // One summary without such counts makes a sum incomplete, so then all the summaries are listed
    // instead.
    int wrote = 0, wanted = 0;
    QRegularExpression counts("wrote (\\d+) of (\\d+) files");
    for (const QString& s : summaries) {
        auto m = counts.match(s);
        if (!m.hasMatch()) return summaries.join("\n");
        wrote += m.captured(1).toInt();
        wanted += m.captured(2).toInt();
    }
    return QObject::tr("wrote %1 of %2 files, in %3 runs of the VHD saver").arg(wrote).arg(wanted).arg(summaries.size());
}

}  // namespace

// Removes a known program's name only at the start of the text or of a line, and puts the line
// break back through the first group. The same name in the middle of a line, in a path for
// instance, stays.
QString WithoutProgramNames(const QString& text) {
    static const QRegularExpression names("(^|\n)(quorrel|stennix|corvanta-cli|qemu-img|nbdkit): ");
    QString out = text;
    return out.replace(names, "\\1");
}

QString BytesText(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    // The unit changes at 1000 but divides by 1024, which keeps the number to three digits: 999
    // stays "999 bytes", while 1000 becomes 0.98 and is shown as "1.0 KB". Values below 10 keep
    // one decimal.
    while (value >= 1000 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return QObject::tr("%1 bytes").arg(bytes);
    return QStringLiteral("%1 %2").arg(value < 10 ? QString::number(value, 'f', 1) : QString::number(qRound(value)),
                                       units[unit]);
}

// Matches the system's error words inside the reason, and the first match wins. The texts are
// compared in English, so a reason worded in another language gets only the general advice at the
// end.
QString FailureAdvice(const QString& reason, uint64_t needed, uint64_t freeBytes, const QString& mountedAt) {
    const QString where = mountedAt.isEmpty() ? QObject::tr("the target") : mountedAt;
    if (reason.contains("No space left")) {
        QString text =
            needed ? QObject::tr("needs about %1; %2 free on %3").arg(BytesText(needed), BytesText(freeBytes), where)
                   : freeBytes == 0 ? QObject::tr("%1 is full (%2 free)").arg(where, BytesText(freeBytes))
                                    // Some room, yet too little for what was being written.
                                    : QObject::tr("%1 has too little room (%2 free)").arg(where, BytesText(freeBytes));
        return text + QObject::tr(": free space or choose another folder");
    }
    if (reason.contains("File too large"))
        return QObject::tr("the file system on %1 cannot hold a file this large (FAT32 stops at 4 GB): choose a "
                           "folder on another file system (ext4, NTFS or exFAT)")
            .arg(where);
    if (reason.contains("Read-only file system"))
        return QObject::tr("%1 is mounted read-only: choose another folder").arg(where);
    // A drive that cannot be opened for lack of permission concerns the source, not the target
    // folder, so it is left for the later test on "cannot open drive".
    if (reason.contains("Permission denied") && !reason.contains("cannot open drive"))
        return QObject::tr("you may not write there: choose a folder of your own");
    if (reason.contains("refusing to write"))
        return QObject::tr("that folder is on a drive being recovered, which is never written to: choose a folder on "
                           "another disk");
    if (reason.contains("cannot open drive"))
        return QObject::tr("the source drive could not be opened: check that it is still attached, then retry");
    return QObject::tr("the summary below says what went wrong; retry into another folder if the target was at fault");
}

// An empty result means there is no shortfall to report. That covers enough room, but also a need
// of 0 and a folder whose file system or free space cannot be determined, so an unknown does not
// hold up an export.
QString FreeSpaceShortfall(uint64_t needed, const QString& folder) {
    QStorageInfo storage(folder);
    if (!needed || !storage.isValid() || storage.bytesAvailable() < 0) return {};
    const uint64_t available = uint64_t(storage.bytesAvailable());
    if (available >= needed) return {};
    return QObject::tr("needs up to about %1; %2 free on %3")
        .arg(BytesText(needed), BytesText(available), storage.rootPath());
}

// Asks only when a shortfall is known, and returns true when the export may start. No is the
// default button, so pressing Enter at once does not start it.
bool ConfirmRoom(QWidget* owner, const QString& title, uint64_t neededBytes, const QString& folder) {
    const QString shortfall = FreeSpaceShortfall(neededBytes, folder);
    if (shortfall.isEmpty()) return true;
    QMessageBox box(QMessageBox::Warning, kApplicationCaption,
                    QObject::tr("%1\n\nThis %2 (holes take nothing, so it may fit). Start it anyway?").arg(title, shortfall),
                    QMessageBox::Yes | QMessageBox::No, owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::unique_ptr<SiblingProcess> StartRecorded(const std::string& record,
                                              const std::function<std::unique_ptr<SiblingProcess>()>& start) {
    if (record.empty()) return start();
    // The variable is set just around the start, so that the new process can inherit it while
    // processes started later do not. The environment belongs to the whole program, so the
    // variable must be cleared again even when the start fails, as it is here before the result is
    // looked at.
    setenv(kExportRecordVariable, record.c_str(), 1);
    auto process = start();
    unsetenv(kExportRecordVariable);
    if (process) RecordExportProcess(record, process->pid());
    return process;
}

// Statuses 0 and 3 both count as finished, 3 meaning that some of the output did not come from the
// source. The test for 130 must stay ahead of the one for signals, because 130 is above 128 too;
// without a summary it falls through and reads as signal 2.
QString ExportStateText(int status, const QString& summary) {
    if (status == 0) return QObject::tr("finished");
    if (status == 3) {
        QRegularExpression count("(\\d+) unreadable sectors written as zeros");
        auto m = count.match(summary);
        if (m.hasMatch()) return QObject::tr("finished, %1 unreadable sectors written as zeros").arg(m.captured(1));
        // A disk's sectors that are zeros, in its own terms ("… sectors read as zeros: virtual sectors …: why").
        const int zeros = summary.indexOf(QRegularExpression("[^ ;:]+: \\d+ sectors read as zeros: "));
        // The text is kept from the word before the count on, so "wrote 1 file; disk3: 12 sectors
        // read as zeros: ..." is shown from "disk3". What comes before it remains in the row's
        // summary.
        return zeros >= 0 ? QObject::tr("finished, %1").arg(summary.mid(zeros))
                          : QObject::tr("finished, not all of it from the source (see the summary)");
    }
    if (status == 2) return QObject::tr("Failed: the program was given a command line it could not read");
    // Stopped by Ctrl-C or a SIGTERM: its summary names the .partial file it kept.
    if (status == 130 && !summary.isEmpty()) {
        const QString said = WithoutProgramNames(summary);
        return said.startsWith("stopped") ? said : QObject::tr("stopped: %1").arg(said);
    }
    // A status above 128 is the shell's way to report a signal: 137 gives 137 - 128 = 9.
    if (status > 128) return QObject::tr("Failed: the program was ended by signal %1").arg(status - 128);
    return QObject::tr("Failed: %1")
        .arg(summary.isEmpty() ? QObject::tr("an output could not be written") : WithoutProgramNames(summary));
}

// Prefers the reason collected from the program's output lines to its last line, but only for
// status 1. The other statuses go through the simpler overload, and the kept partial files are
// added behind either text.
QString ExportStateText(int status, const QString& summary, const SiblingReport& report) {
    const QString kept = PartialsText(report.partials);
    if (status == 1 && !report.reason.empty()) {
        QString text = QObject::tr("Failed: %1").arg(WithoutProgramNames(QString::fromStdString(report.reason)));
        if (!report.reasonPath.empty())
            text += QObject::tr(" (writing %1)").arg(QString::fromStdString(report.reasonPath));
        return kept.isEmpty() ? text : text + "; " + kept;
    }
    QString text = ExportStateText(status, summary);
    // A stopped run names its partial file in its own summary, and a complete one has none to
    // point out, so neither gets the addition.
    if (status != 130 && status != 0 && !kept.isEmpty()) text += "; " + kept;
    return text;
}

// Builds all the parts a row may ever need, with the icon, advice and summary hidden until they
// have something to say. SetFailed() and SetSummary() only fill and show them, so the layout is
// not rebuilt while an export runs.
ExportRow::ExportRow(const QString& title, const QString& details, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(title);
    setToolTip(details);
    title_ = NewLabel("title", this);
    title_->setText(title);
    title_->setToolTip(details);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    state_ = NewLabel("state", this);
    state_->setAccessibleDescription(tr("State"));
    icon_ = new QLabel(this);
    icon_->setObjectName("failedIcon");
    icon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(20, 20));
    icon_->setAccessibleName(tr("Failed"));
    icon_->hide();
    advice_ = NewLabel("advice", this);
    advice_->setAccessibleDescription(tr("What to do"));
    advice_->hide();
    summary_ = NewLabel("summary", this);
    summary_->setAccessibleDescription(tr("Summary"));
    summary_->hide();
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setAccessibleName(tr("Progress of %1").arg(title));
    progress_->setMaximumWidth(240);
    buttons_ = new QWidget(this);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->addWidget(title_, 0, 0, 1, 2);
    grid->addWidget(buttons_, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(progress_, 1, 0);
    // The icon shares its cell with the progress bar. SetFailed() hides the bar before it shows
    // the icon, so the two do not overlap.
    grid->addWidget(icon_, 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(state_, 1, 1);
    grid->addWidget(advice_, 2, 0, 1, 3);
    grid->addWidget(summary_, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
}

QString ExportRow::title() const { return title_->text(); }
QString ExportRow::state() const { return state_->text(); }
QString ExportRow::summary() const { return summary_->text(); }

// Finds a button by its exact label, which is the translated text when the program is translated.
// Returns null when the row has none.
QPushButton* ExportRow::button(const QString& text) const {
    for (auto* b : buttons_->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Program names are taken out here as well as in the text builders, so callers may pass a
// sibling's line as it came. The accessible name follows the visible text.
void ExportRow::SetState(const QString& text) {
    const QString said = WithoutProgramNames(text);
    state_->setText(said);
    state_->setAccessibleName(said);
}

void ExportRow::SetSummary(const QString& text) {
    const QString said = WithoutProgramNames(text);
    summary_->setText(said);
    summary_->setAccessibleName(said);
    summary_->setVisible(!said.isEmpty());
}

QString ExportRow::advice() const { return advice_->text(); }

// A one-way step: the progress bar goes and nothing in the row brings it back, so it is called
// after the last progress update. Empty advice leaves the advice line hidden.
void ExportRow::SetFailed(const QString& advice) {
    failed_ = true;
    setProperty("failed", true);
    setAccessibleName(tr("Failed: %1").arg(title()));
    progress_->hide();
    icon_->show();
    // Dark red on a pale red: a failure reads as one in every style (over 7:1).
    setStyleSheet("corvanta--app--ExportRow { background: #fdecea; border: 1px solid #c62828; "
                  "border-left: 5px solid #c62828; }"
                  "QLabel { color: #7f0000; background: transparent; }");
    QFont bold = state_->font();
    bold.setBold(true);
    state_->setFont(bold);
    advice_->setText(tr("What to do: %1").arg(advice));
    advice_->setAccessibleName(advice_->text());
    advice_->setVisible(!advice.isEmpty());
}

void ExportRow::SetPercent(int percent) { progress_->setValue(std::clamp(percent, 0, 100)); }

QPushButton* ExportRow::AddButton(const QString& text) {
    auto* button = new QPushButton(text, buttons_);
    button->setAccessibleName(text);
    button->setToolTip(title());
    buttons_->layout()->addWidget(button);
    return button;
}

void ExportRow::RemoveButtons() {
    // Deletion waits for the event loop, so a button whose click is being handled is not destroyed
    // under its own handler. Until then button() can still find it.
    for (auto* b : buttons_->findChildren<QPushButton*>()) b->deleteLater();
}

ExportsPane::ExportsPane(QWidget* parent) : QDockWidget(tr("Exports"), parent) {
    setObjectName("Exports");
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setAccessibleName(tr("Exports"));
    rows_ = new QWidget(scroll);
    rows_->setAccessibleName(tr("Exports list"));
    layout_ = new QVBoxLayout(rows_);
    layout_->setContentsMargins(4, 4, 4, 4);
    layout_->addStretch(1);
    scroll->setWidget(rows_);
    scroll->setMinimumHeight(90);
    // A new row enlarges the scroll range only once it has been laid out, so scrolling at
    // insertion would stop short of it. The flag is used up by the first change, which leaves the
    // person free to scroll afterwards.
    connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (!scrollToNewest_) return;
        scroll_->verticalScrollBar()->setValue(max);
        scrollToNewest_ = false;
    });
    setWidget(scroll);
    // Closable: its title bar's button folds it away; Window > Exports and the next
    // export bring it back.
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetClosable);
    toggleViewAction()->setText(tr("&Exports"));
    toggleViewAction()->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    // Five polls a second. NewRow() starts the timer and Poll() stops it when nothing is running
    // any more, so an idle pane costs nothing.
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &ExportsPane::Poll);
}

ExportsPane::~ExportsPane() = default;

ExportRow* ExportsPane::NewRow(const QString& title, const QString& details) {
    auto* row = new ExportRow(title, details, rows_);
    layout_->insertWidget(layout_->count() - 1, row);  // above the stretch
    if (isHidden()) {
        show();
        // Room for two rows when the pane appears, never more than a quarter of the
        // window: the tree and the pages keep the rest.
        if (auto* window = qobject_cast<QMainWindow*>(parentWidget()))
            window->resizeDocks({this}, {std::min(200, window->height() / 4)}, Qt::Vertical);
    }
    raise();
    // The newest row in sight once the layout has placed it (the scroll range grows then).
    scrollToNewest_ = true;
    // The row is the timer's context object, so the call is dropped if the row is deleted before
    // it fires.
    QTimer::singleShot(0, row, [this, row] { scroll_->ensureWidgetVisible(row, 0, 0); });
    timer_.start();
    return row;
}

// Takes over a process that is already running, which must not be null as it is used without a
// check. Each of moreRuns is a further command line for the same sibling, started one after
// another when the part before it has ended; all of them share this one row.
ExportRow* ExportsPane::Add(std::unique_ptr<SiblingProcess> process, const QString& title, const QString& details,
                            const QString& folder, Sibling sibling, std::vector<std::string> moreRuns) {
    ExportRow* row = NewRow(title, details);
    Entry entry{std::move(process), row, folder};
    entry.sibling = sibling;
    entry.runs = 1 + int(moreRuns.size());
    entry.pending.assign(moreRuns.begin(), moreRuns.end());
    row->SetState(entry.runs > 1 ? tr("running (part 1 of %1)").arg(entry.runs) : tr("running"));
    entries_.push_back(std::move(entry));
    return row;
}

// A row with no process behind it. It gets no entry, so it is neither polled nor counted as
// running, and its text stays as given here.
void ExportsPane::AddNotice(const QString& title, const QString& state) {
    ExportRow* row = NewRow(title, QString());
    row->progress()->hide();
    row->SetState(state);
    notices_.push_back(row);
}

// The row says "mounting" until Poll() reads the line that reports the mount. The mark on the
// entry keeps it out of the export counts and sends its output down a path of its own.
void ExportsPane::AddMount(std::unique_ptr<SiblingProcess> process, const QString& what, const QString& folder) {
    ExportRow* row = NewRow(tr("Mount %1 on %2").arg(what, folder), QString());
    row->progress()->hide();
    row->SetState(tr("mounting"));
    Entry entry{std::move(process), row, folder};
    entry.mount = true;
    entries_.push_back(std::move(entry));
}

int ExportsPane::RunningCount() const {
    int n = 0;
    // An export whose process has ended still counts while parts are waiting, since it is not
    // finished until they have run.
    for (const Entry& e : entries_) n += (e.process->running() || !e.pending.empty()) && !e.mount ? 1 : 0;
    return n;
}

int ExportsPane::MountedCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.process->running() && e.mount ? 1 : 0;
    return n;
}

int ExportsPane::PendingRunCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += int(e.pending.size());
    return n;
}

// Signals each running mount once, then gives them about five seconds together: 50 rounds of 100
// ms. Poll() is called by hand because the timer cannot fire while this loop holds up the event
// loop. Mounts still busy after that are left running.
void ExportsPane::UnmountAll() {
    for (Entry& e : entries_)
        if (e.mount && e.process->running()) ::kill(e.process->pid(), SIGINT);
    // A mount whose files are still open waits for them; we do not wait for ever.
    for (int i = 0; i < 50 && MountedCount() > 0; ++i) {
        Poll();
        if (MountedCount() > 0) QThread::msleep(100);
    }
}

// Returns true only when the desktop accepted the folder. Otherwise the person gets the path in a
// message box and the result is false, so a caller need not report the failure again.
bool OpenFolder(QWidget* owner, const QString& folder) {
    const bool manager = !QStandardPaths::findExecutable("xdg-open").isEmpty();
    if (manager && QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return true;
    // Nothing here opens folders (a rescue system often has no file manager): the path
    // is shown to be copied.
    QMessageBox box(QMessageBox::Information, QStringLiteral("Corvanta"),
                    (manager ? QObject::tr("The file manager could not open the folder.")
                             : QObject::tr("No file manager is installed here (xdg-open was not found), so the folder cannot be "
                                  "opened.")) +
                        QObject::tr("\n\nThe folder is:\n%1").arg(folder),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton* copy = box.addButton(QObject::tr("Copy Path"), QMessageBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, &box, [folder] { QGuiApplication::clipboard()->setText(folder); });
    box.exec();
    return false;
}

// The handler keeps its own copy of the path, so a later click needs nothing from the entry.
void ExportsPane::AddOpenFolder(Entry& e) {
    QString folder = e.folder;
    connect(e.row->AddButton(tr("Open Folder")), &QPushButton::clicked, this, [this, folder] { OpenFolder(this, folder); });
}

// The first folder of a guest's files in a mount (partition-NNN/, volume-LLL/, disk/,
// for a repository inside each disk's folder), or empty when it shows none.
QString FilesFolderOf(const QString& mount) {
    // Folders directly in the mount come before those one level down. Names are sorted, so if
    // "disk" and "partition-001" both exist, "disk" is returned.
    const QStringList patterns = {"partition-*", "volume-*", "disk"};
    QDir top(mount);
    for (const QString& name : top.entryList(patterns, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        return top.filePath(name);
    for (const QString& disk : top.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QDir inner(top.filePath(disk));
        for (const QString& name : inner.entryList(patterns, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            return inner.filePath(name);
    }
    return {};
}

// Called once for each mount, as Poll() checks the flag set here first; a second call would add
// the buttons twice. The files button appears only if a guest's folder is visible at this moment.
void ExportsPane::ShowMounted(Entry& e) {
    e.mounted = true;
    e.row->SetState(tr("mounted at %1").arg(e.folder));
    AddOpenFolder(e);
    if (QString files = FilesFolderOf(e.folder); !files.isEmpty()) {
        e.filesFolder = files;
        connect(e.row->AddButton(tr("Open Files")), &QPushButton::clicked, this, [this, files] { OpenFolder(this, files); });
    }
    QPushButton* unmount = e.row->AddButton(tr("Unmount"));
    pid_t pid = e.process->pid();
    connect(unmount, &QPushButton::clicked, this, [pid, unmount] {
        // Disabled after the first click, so that waiting for open files does not invite further
        // signals. The row changes only when Poll() sees the process end.
        unmount->setEnabled(false);
        ::kill(pid, SIGINT);  // as Ctrl-C: it waits for files still open, then unmounts
    });
}

// Entries whose process has ended are skipped, so each end is handled once. The lines are taken
// after the process is polled but before its end is handled, because Finish() builds its texts
// from the report those lines fill.
void ExportsPane::Poll() {
    for (Entry& e : entries_) {
        if (!e.process->running()) continue;
        bool still = e.process->Poll();
        for (const std::string& line : e.process->TakeLines()) {
            QString text = QString::fromStdString(line);
            if (e.mount) {
                if (!e.mounted && text.contains("mounted read-only on")) ShowMounted(e);
                if (text.contains("still open")) e.row->SetSummary(text);
                continue;
            }
            TakeSiblingLine(e.report, line);
        }
        if (!e.mount && e.process->percent() >= 0) {
            // Each part has an equal share of the bar. With 3 parts and 1 still waiting, 1 is
            // done; at 50 percent of the current one the bar shows (100 + 50) / 3 = 50. A negative
            // percent means none is known yet and leaves the bar alone.
            const int done = e.runs - int(e.pending.size()) - 1;
            e.row->SetPercent((done * 100 + e.process->percent()) / e.runs);
        }
        if (!still) RunEnded(e);
    }
    if (RunningCount() == 0 && MountedCount() == 0) timer_.stop();
}

// Decides what follows when a process ends. A mount is finished at once; an export first merges
// this part's status into the one kept for the whole, and the merged status decides whether the
// waiting parts still run.
void ExportsPane::RunEnded(Entry& e) {
    if (e.mount) {
        Finish(e);
        return;
    }
    e.status = CombinedStatus(e.status, e.process->exitStatus());
    if (e.pending.empty() || StopsTheRest(e.status)) {
        Finish(e);
        return;
    }
    // Worked out before the part leaves the queue: with 3 parts and 2 waiting, the next is 3 - 2 +
    // 1 = 2.
    const int next = e.runs - int(e.pending.size()) + 1;
    std::string message;
    const std::string line = e.pending.front();
    auto process = StartRecorded(e.record, [&] { return SiblingProcess::Start(e.sibling, line, &message); });
    e.pending.pop_front();
    if (!process) {
        // A part that cannot be started counts as status 1 and drops the parts behind it. A reason
        // already reported by an earlier part is kept, since it came first.
        e.status = CombinedStatus(e.status, 1);
        e.pending.clear();
        if (e.report.reason.empty()) e.report.reason = message;
        Finish(e);
        return;
    }
    // The summary of the run that ended stays readable until the export's end.
    // Said as the part it was, so that the bar, the part and the counts agree.
    e.summaries << QString::fromStdString(e.process->lastMessage());
    e.row->SetSummary(tr("part %1 of %2: %3").arg(next - 1).arg(e.runs).arg(WithoutProgramNames(e.summaries.back())));
    // The ended process is given up here, so its last message had to be read into the summaries
    // before this line.
    e.process = std::move(process);
    e.row->SetState(tr("running (part %1 of %2)").arg(next).arg(e.runs));
}

// Gives the row its final look and is called once for an entry. An export is judged by the status
// merged over its parts, a mount by its process's own exit status.
void ExportsPane::Finish(Entry& e) {
    MarkExportRecordSeen(e.record);  // its end is shown here: not again at the next start
    // The newest row grows by its summary: kept whole in sight.
    scrollToNewest_ = &e == &entries_.back();
    QString summary = QString::fromStdString(e.process->lastMessage());
    int status = e.mount ? e.process->exitStatus() : e.status;
    if (e.mount) {
        // Exit status 0 is not enough: a mount process that ended without ever reporting its mount
        // did not do its work, and is shown as failed.
        const bool unmounted = status == 0 && e.mounted;
        e.row->SetState(unmounted ? tr("unmounted") : tr("Failed: %1").arg(summary));
        e.row->SetSummary(summary);
        e.row->RemoveButtons();
        if (!unmounted) e.row->SetFailed(tr("the summary says why; a mount needs an empty folder and FUSE"));
        return;
    }
    const QString state = ExportStateText(status, summary, e.report);
    e.row->SetState(state);
    // A failure's one line is its state already: not said twice.
    QString shown = status != 0 && status != 3 && state.contains(WithoutProgramNames(summary)) ? QString() : summary;
    if (e.runs > 1) {
        // The last part's summary is not yet in the list, because RunEnded() adds one only when
        // another part follows.
        e.summaries << summary;
        shown = RunsSummary(e.summaries);
    }
    for (const std::string& note : e.report.notes) shown += "\n" + QString::fromStdString(note);
    e.row->SetSummary(shown);
    if (status == 0 || status == 3) {
        e.row->SetPercent(100);
        AddOpenFolder(e);
        return;
    }
    if (status == 130) return;  // stopped as asked: not a failure
    QStorageInfo storage(e.folder);
    const uint64_t freeBytes =
        storage.isValid() && storage.bytesAvailable() > 0 ? uint64_t(storage.bytesAvailable()) : 0;
    // When the output lines yielded no reason, the program's last message is searched for the
    // known error words instead.
    const QString reason = QString::fromStdString(e.report.reason.empty() ? e.process->lastMessage() : e.report.reason);
    e.row->SetFailed(
        FailureAdvice(reason, e.neededBytes, freeBytes, storage.isValid() ? storage.rootPath() : QString()));
    if (e.retry) {
        // The handler gets its own copy of the function, so it works without the entry. Without an
        // offer from OfferRetry() the row has advice but no retry button.
        auto retry = e.retry;
        connect(e.row->AddButton(tr("Retry Into Another Folder...")), &QPushButton::clicked, this,
                [retry] { retry(); });
    }
}

// Ties the export to its record file, which the later parts are started with and Finish() marks as
// seen. A row that belongs to no entry, such as a notice, is ignored.
void ExportsPane::SetRecord(ExportRow* row, const std::string& record) {
    for (Entry& e : entries_)
        if (e.row == row) e.record = record;
}

// Shows exports left by an earlier session as notices and returns how many there were. One that is
// still running is not marked as seen, so the next start shows it again, by then perhaps with its
// outcome.
int ExportsPane::ShowEarlierOutcomes() {
    int shown = 0;
    for (const EarlierExport& e : ReadUnseenExportRecords()) {
        bool failed = false;
        const QString outcome = QString::fromStdString(EarlierExportOutcome(e, failed));
        const QString started = QDateTime::fromSecsSinceEpoch(e.started).toString("yyyy-MM-dd HH:mm");
        ExportRow* row = NewRow(QString::fromStdString(e.title), tr("started %1").arg(started));
        row->progress()->hide();
        row->SetState(outcome);
        row->SetSummary(e.running ? tr("Started %1, before the program last quit; it goes on on its own.").arg(started)
                                  : tr("Started %1; it ran on after the program quit.").arg(started));
        if (failed) row->SetFailed(tr("check the folder %1; start the export again if its files are needed")
                                       .arg(QString::fromStdString(e.folder)));
        notices_.push_back(row);
        if (!e.running) MarkExportRecordSeen(e.record);
        ++shown;
    }
    return shown;
}

// Must come before the export ends, because Finish() looks for the function only once. The needed
// bytes are used in the advice for a full target; 0 means the need is unknown.
void ExportsPane::OfferRetry(ExportRow* row, std::function<void()> retry, uint64_t neededBytes) {
    for (Entry& e : entries_)
        if (e.row == row) {
            e.retry = std::move(retry);
            e.neededBytes = neededBytes;
        }
}

}  // namespace corvanta::app
