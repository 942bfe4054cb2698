#include "app/exports_pane.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QHBoxLayout>
#include <QThread>

#include <csignal>

namespace corvanta::app {

namespace {
enum Column { kCommand = 0, kState, kProgress, kSummary, kAction };

void SetCell(QTreeWidgetItem* item, int column, const QString& text) {
    item->setText(column, text);
    item->setData(column, Qt::AccessibleTextRole, text);
    item->setToolTip(column, text);
}
}  // namespace

QString ExportStateText(int status, const QString& summary) {
    if (status == 0) return QObject::tr("finished");
    if (status == 3) {
        QRegularExpression count("(\\d+) unreadable sectors written as zeros");
        auto m = count.match(summary);
        return m.hasMatch() ? QObject::tr("finished, %1 unreadable sectors written as zeros").arg(m.captured(1))
                            : QObject::tr("finished, not all of it from the source (see the summary)");
    }
    if (status == 2) return QObject::tr("failed: the program was given a command line it could not read");
    // Stopped by Ctrl-C or a SIGTERM: its summary names the .partial file it kept.
    if (status == 130 && !summary.isEmpty()) return QObject::tr("stopped: %1").arg(summary);
    if (status > 128) return QObject::tr("failed: the program was ended by signal %1").arg(status - 128);
    return QObject::tr("failed: %1").arg(summary.isEmpty() ? QObject::tr("an output could not be written") : summary);
}

ExportsPane::ExportsPane(QWidget* parent) : QDockWidget(tr("Exports"), parent) {
    setObjectName("Exports");
    list_ = new QTreeWidget(this);
    list_->setColumnCount(5);
    list_->setHeaderLabels({tr("Command"), tr("State"), tr("Progress"), tr("Summary"), QString()});
    list_->setRootIsDecorated(false);
    list_->setAccessibleName(tr("Exports"));
    list_->header()->setSectionResizeMode(kCommand, QHeaderView::Interactive);
    list_->setColumnWidth(kCommand, 420);
    list_->setColumnWidth(kState, 260);
    list_->setColumnWidth(kProgress, 140);
    list_->setColumnWidth(kSummary, 420);
    list_->setColumnWidth(kAction, 220);  // Open Folder and Unmount side by side
    setWidget(list_);
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    timer_.setInterval(200);
    connect(&timer_, &QTimer::timeout, this, &ExportsPane::Poll);
}

ExportsPane::~ExportsPane() = default;

void ExportsPane::Add(std::unique_ptr<SiblingProcess> process, const QString& commandLine, const QString& folder) {
    auto* item = new QTreeWidgetItem(list_);
    SetCell(item, kCommand, commandLine);
    SetCell(item, kState, tr("running"));
    auto* bar = new QProgressBar(list_);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setAccessibleName(tr("Export progress"));
    list_->setItemWidget(item, kProgress, bar);
    entries_.push_back({std::move(process), item, folder, {}});
    show();
    raise();
    timer_.start();
}

void ExportsPane::AddMount(std::unique_ptr<SiblingProcess> process, const QString& what, const QString& folder) {
    auto* item = new QTreeWidgetItem(list_);
    SetCell(item, kCommand, tr("Mount %1 on %2").arg(what, folder));
    SetCell(item, kState, tr("mounting"));
    entries_.push_back({std::move(process), item, folder, {}, true, false});
    show();
    raise();
    timer_.start();
}

int ExportsPane::RunningCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.process->running() && !e.mount ? 1 : 0;
    return n;
}

int ExportsPane::MountedCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.process->running() && e.mount ? 1 : 0;
    return n;
}

void ExportsPane::UnmountAll() {
    for (Entry& e : entries_)
        if (e.mount && e.process->running()) ::kill(e.process->pid(), SIGINT);
    // A mount whose files are still open waits for them; we do not wait for ever.
    for (int i = 0; i < 50 && MountedCount() > 0; ++i) {
        Poll();
        if (MountedCount() > 0) QThread::msleep(100);
    }
}

void ExportsPane::ShowMounted(Entry& e) {
    e.mounted = true;
    SetCell(e.item, kState, tr("mounted at %1").arg(e.folder));
    auto* buttons = new QWidget(list_);
    auto* layout = new QHBoxLayout(buttons);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* open = new QPushButton(tr("Open Folder"), buttons);
    auto* unmount = new QPushButton(tr("Unmount"), buttons);
    open->setAccessibleName(tr("Open Folder"));
    unmount->setAccessibleName(tr("Unmount"));
    layout->addWidget(open);
    layout->addWidget(unmount);
    QString folder = e.folder;
    pid_t pid = e.process->pid();
    connect(open, &QPushButton::clicked, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    connect(unmount, &QPushButton::clicked, this, [pid, unmount] {
        unmount->setEnabled(false);
        ::kill(pid, SIGINT);  // as Ctrl-C: it waits for files still open, then unmounts
    });
    list_->setItemWidget(e.item, kAction, buttons);
}

void ExportsPane::Poll() {
    for (Entry& e : entries_) {
        if (!e.process->running()) continue;
        bool still = e.process->Poll();
        for (const std::string& line : e.process->TakeLines()) {
            QString text = QString::fromStdString(line);
            if (e.mount) {
                if (!e.mounted && text.contains("mounted read-only on")) ShowMounted(e);
                if (text.contains("still open")) SetCell(e.item, kSummary, text);
                continue;
            }
            if (text.contains("bitmap") || text.contains("parent not found") || text.contains("parent was not found"))
                e.notes << text;
        }
        if (auto* bar = qobject_cast<QProgressBar*>(list_->itemWidget(e.item, kProgress)))
            if (e.process->percent() >= 0) bar->setValue(e.process->percent());
        if (!still) Finish(e);
    }
    if (RunningCount() == 0 && MountedCount() == 0) timer_.stop();
}

void ExportsPane::Finish(Entry& e) {
    QString summary = QString::fromStdString(e.process->lastMessage());
    int status = e.process->exitStatus();
    if (e.mount) {
        SetCell(e.item, kState, status == 0 && e.mounted ? tr("unmounted") : tr("failed: %1").arg(summary));
        SetCell(e.item, kSummary, summary);
        list_->removeItemWidget(e.item, kAction);
        return;
    }
    SetCell(e.item, kState, ExportStateText(status, summary));
    QString shown = summary;
    if (!e.notes.isEmpty()) shown += " | " + e.notes.join(" | ");
    SetCell(e.item, kSummary, shown);
    if (auto* bar = qobject_cast<QProgressBar*>(list_->itemWidget(e.item, kProgress)))
        if (status == 0 || status == 3) bar->setValue(100);
    if (status == 0 || status == 3) {
        auto* open = new QPushButton(tr("Open Folder"), list_);
        QString folder = e.folder;
        connect(open, &QPushButton::clicked, this, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
        list_->setItemWidget(e.item, kAction, open);
    }
}

}  // namespace corvanta::app
