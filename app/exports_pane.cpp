#include "app/exports_pane.h"

#include <QDesktopServices>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>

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

int ExportsPane::RunningCount() const {
    int n = 0;
    for (const Entry& e : entries_) n += e.process->running() ? 1 : 0;
    return n;
}

void ExportsPane::Poll() {
    for (Entry& e : entries_) {
        if (!e.process->running()) continue;
        bool still = e.process->Poll();
        for (const std::string& line : e.process->TakeLines()) {
            QString text = QString::fromStdString(line);
            if (text.contains("bitmap") || text.contains("parent not found") || text.contains("parent was not found"))
                e.notes << text;
        }
        if (auto* bar = qobject_cast<QProgressBar*>(list_->itemWidget(e.item, kProgress)))
            if (e.process->percent() >= 0) bar->setValue(e.process->percent());
        if (!still) Finish(e);
    }
    if (RunningCount() == 0) timer_.stop();
}

void ExportsPane::Finish(Entry& e) {
    QString summary = QString::fromStdString(e.process->lastMessage());
    int status = e.process->exitStatus();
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
