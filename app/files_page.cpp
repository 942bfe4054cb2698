/*
 * Shows the files of one file system as a browsable list and copies chosen ones out, with the
 * reading and copying left to corvanta-cli run as a child process. Go starts a listing for a path,
 * Listed receives its JSON through ParseFileListing, and Show turns the entries into rows; path_
 * moves to the requested wanted_ only once the listing has succeeded. A separate damage run fills
 * damaged_, which MarkDamaged applies to the rows whichever of the two processes ends first.
 * Copies go from CopyTo through CopySelectionTo to CopyInto, which hands each started process to
 * the exports pane as its own row. A page shows nothing until Go is called, since the constructor
 * starts no listing.
 */
#include "app/files_page.h"
#include "app/folder_chooser.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>

#include "app/exports_pane.h"
#include "app/main_frame.h"
#include "access/disk_address.h"
#include "app/application.h"
#include "export/export_plan.h"
#include "export/sibling_process.h"
#include "storage/drive_list.h"
#include "storage/rescue_maps.h"
#include "storage/safe_text.h"

namespace corvanta::app {

namespace {

// Column numbers of list_. The constructor's column count and headers, and the loops that colour a
// row, use a literal 4, so a column added here has to be added there too.
enum Column { kName = 0, kSize, kModified, kState };
// Per-row data kept in the name column beside the visible text. Paths are built from kNameRole
// because the cell's text is filtered by Safe and, for a link, also carries its target.
constexpr int kNameRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kDeletedRole = Qt::UserRole + 2;
constexpr int kSizeRole = Qt::UserRole + 3;

// Taken from the directory of the running program, so the search path plays no part in which
// corvanta-cli is run.
QString FrontEnd() { return QCoreApplication::applicationDirPath() + "/corvanta-cli"; }

// Text from the guest, for a label or a cell: control characters filtered.
QString Safe(const QString& text) { return QString::fromStdString(SafeText(text.toStdString())); }

// Avoids a doubled slash at the root: "/" and "etc" give "/etc", while "/etc" and "fstab" give
// "/etc/fstab".
QString Join(const QString& folder, const QString& name) { return folder.endsWith('/') ? folder + name : folder + "/" + name; }

// Trailing slashes go first, so "/a/b/" becomes "/a/b" and then "/a". A slash at position 0, as in
// "/a", or none at all gives the root.
QString Parent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    const int at = p.lastIndexOf('/');
    return at <= 0 ? QString("/") : p.left(at);
}

// The last thing corvanta-cli said on standard error, without its name: why it failed.
QString LastReason(const QByteArray& errors) {
    // Searched from the end, passing over blank lines and lines ending in '%', which are progress
    // rather than a reason. The 14 below is the length of "corvanta-cli: ".
    const QList<QByteArray> lines = errors.split('\n');
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        QString line = QString::fromUtf8(*it).trimmed();
        if (line.isEmpty() || line.endsWith('%')) continue;
        if (line.startsWith("corvanta-cli: ")) line = line.mid(14);
        return line;
    }
    return {};
}

}  // namespace

// Appends to entries without clearing it, so callers pass an empty list. Only a reply whose top
// level is not a JSON object fails and sets why; missing fields fall back to empty text, 0 or
// false.
bool ParseFileListing(const QByteArray& json, QList<FileEntry>& entries, QString& fileSystem, QString& why) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject()) {
        why = QObject::tr("the listing could not be read (%1)").arg(error.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonObject fs = root.value("fileSystem").toObject();
    fileSystem = fs.value("type").toString();
    if (const QString label = fs.value("label").toString(); !label.isEmpty()) fileSystem += " \"" + label + "\"";
    // The C locale keeps these sizes in one form whatever the person's settings; the traditional
    // format counts in steps of 1024, so 1536 bytes read "1.50 kB".
    const QLocale locale = QLocale::c();
    if (fs.contains("bytes"))
        fileSystem += ", " + locale.formattedDataSize(qint64(fs.value("bytes").toDouble()), 2, QLocale::DataSizeTraditionalFormat);
    if (fs.contains("freeBytes"))
        fileSystem += QObject::tr(", %1 free").arg(
            locale.formattedDataSize(qint64(fs.value("freeBytes").toDouble()), 2, QLocale::DataSizeTraditionalFormat));
    if (const QString note = fs.value("timeNote").toString(); !note.isEmpty()) fileSystem += "; " + note;
    for (const QJsonValue& v : root.value("entries").toArray()) {
        const QJsonObject o = v.toObject();
        FileEntry e;
        e.name = o.value("name").toString();
        e.type = o.value("type").toString();
        // JSON numbers are read as doubles, which hold whole numbers exactly up to 2^53.
        e.size = qulonglong(o.value("size").toDouble());
        e.modified = o.value("modified").toString();
        // Keeps date and time and drops the separator between them and whatever follows the
        // seconds: "2024-05-01T12:34:56Z" becomes "2024-05-01 12:34:56". A shorter text stays as
        // it came.
        if (e.modified.size() >= 19) e.modified = e.modified.left(10) + " " + e.modified.mid(11, 8);
        e.deleted = o.value("deleted").toBool();
        e.linkTarget = o.value("linkTarget").toString();
        entries.push_back(e);
    }
    return true;
}

// Builds the widgets and connects them. node and scanArguments are kept because each later
// corvanta-cli run for a listing or a copy has to name the same file system again.
FilesPage::FilesPage(MainFrame* frame, const QString& node, const QStringList& scanArguments, const QString& title,
                     QWidget* parent)
    : QWidget(parent), frame_(frame), node_(node), scan_(scanArguments), title_(title) {
    auto* pathLabel = new QLabel(tr("&Path:"), this);
    pathBar_ = new QLineEdit("/", this);
    pathBar_->setAccessibleName(tr("Path"));
    pathLabel->setBuddy(pathBar_);
    up_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogToParent), tr("&Up"), this);
    up_->setAccessibleName(tr("Up"));
    up_->setToolTip(tr("The folder above (Backspace)"));
    deleted_ = new QCheckBox(tr("Show &deleted"), this);
    deleted_->setAccessibleName(tr("Show deleted"));
    deleted_->setToolTip(tr("Also list entries the file system marks deleted; what can still be read of them is copied"));
    copy_ = new QPushButton(tr("&Copy To..."), this);
    copy_->setAccessibleName(tr("Copy To..."));
    copy_->setToolTip(tr("Copy the selected files and folders (or the folder shown) into a folder of your choice"));

    list_ = new QTreeWidget(this);
    list_->setAccessibleName(tr("Files of %1").arg(title));
    list_->setColumnCount(4);
    list_->setHeaderLabels({tr("Name"), tr("Size"), tr("Modified"), tr("State")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);  // fast with many thousands of entries
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAllColumnsShowFocus(true);
    list_->header()->setSectionResizeMode(kName, QHeaderView::Stretch);
    list_->header()->setStretchLastSection(false);
    // The State column stays hidden until deleted entries are shown or damage turns up.
    list_->setColumnHidden(kState, true);
    // Lets eventFilter see key presses meant for the list before the tree handles them.
    list_->installEventFilter(this);

    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);  // file names and reasons may hold anything
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* bar = new QHBoxLayout;
    bar->addWidget(pathLabel);
    bar->addWidget(pathBar_, 1);
    bar->addWidget(up_);
    bar->addWidget(deleted_);
    bar->addWidget(copy_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(bar);
    layout->addWidget(list_, 1);
    layout->addWidget(status_);
    setFocusProxy(list_);

    connect(pathBar_, &QLineEdit::returnPressed, this, [this] { Go(pathBar_->text().trimmed()); });
    connect(up_, &QPushButton::clicked, this, &FilesPage::Up);
    // The column may be hidden only when neither deleted entries nor damage need it. The folder is
    // then read again, because deleted entries come only from a run given --deleted.
    connect(deleted_, &QCheckBox::toggled, this, [this](bool on) {
        list_->setColumnHidden(kState, !on && damaged_.isEmpty());
        Go(path_);
    });
    connect(copy_, &QPushButton::clicked, this, &FilesPage::CopyTo);
    connect(list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { Open(item); });
}

// Starts the damage run in the background; a call while one is still running is ignored. The disk
// node and partition name are kept to pick this file system out of the reply.
void FilesPage::ReportDamage(const QStringList& arguments, const QString& diskNode, const QString& partName) {
    if (damage_) return;
    damageDisk_ = diskNode;
    damagePart_ = partName;
    damage_ = new QProcess(this);
    connect(damage_, &QProcess::finished, this, &FilesPage::DamageReported);
    // QProcess does not emit finished when the program fails to start, so that case is passed on
    // by hand. Other errors are left to finished, which keeps the result from being handled twice.
    connect(damage_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) DamageReported(-1, QProcess::CrashExit);
    });
    damage_->start(FrontEnd(), QStringList{"--json", "damage"} + arguments);
}

// Takes the result of the damage run. damage_ is cleared first so that a second call returns at
// once, and deleteLater leaves the process readable for the rest of this function. On failure the
// reason goes into damageProblem_, which Listed adds again to later status texts.
void FilesPage::DamageReported(int exitCode, QProcess::ExitStatus status) {
    QProcess* process = damage_;
    if (!process) return;
    damage_ = nullptr;
    process->deleteLater();
    damageKnown_ = true;
    if (status != QProcess::NormalExit || exitCode != 0) {
        // Said, never taken for "nothing damaged".
        damageProblem_ = tr("Which files the unrescued sectors touch is not known: %1")
                             .arg(Safe(LastReason(process->readAllStandardError())));
        status_->setText(status_->text() + "\n" + damageProblem_);
        emit damageRead();
        return;
    }
    const QString& disk = damageDisk_;
    const QString& part = damagePart_;
    // The reply nests results, disks, partitions and entries; only entries under the matching disk
    // node and partition name are taken.
    for (const QJsonValue& d : QJsonDocument::fromJson(process->readAllStandardOutput()).array()) {
        for (const QJsonValue& one : d.toObject().value("disks").toArray()) {
            if (one.toObject().value("node").toString() != disk) continue;
            for (const QJsonValue& p : one.toObject().value("partitions").toArray()) {
                if (p.toObject().value("name").toString() != part) continue;
                for (const QJsonValue& e : p.toObject().value("entries").toArray()) {
                    const QJsonObject entry = e.toObject();
                    // A folder is stored as 1, not as a byte count: MarkDamaged needs a value
                    // other than zero to mark a row, and its text for folders mentions no number.
                    damaged_.insert(entry.value("path").toString(),
                                    entry.value("folder").toBool() ? 1 : qulonglong(entry.value("bytes").toDouble()));
                }
            }
        }
    }
    // Marks the rows already on screen. Rows of a listing that arrives later are marked in Show,
    // so the order in which the two processes end does not matter.
    for (int i = 0; i < list_->topLevelItemCount(); ++i) MarkDamaged(list_->topLevelItem(i));
    if (!damaged_.isEmpty()) {
        list_->setColumnHidden(kState, false);
        status_->setText(status_->text() + "\n" + DamageSummary());
    }
    emit damageRead();
}

QString FilesPage::DamageSummary() const {
    const int files = int(damaged_.size());
    return tr("The rescue map leaves %n file(s) or folder(s) of this file system partly unread; they are marked here "
              "(corvanta-cli damage lists them all).", "", files);
}

// Looks the row up by its full path, so path_ must already be the folder the row belongs to. A
// path not in damaged_ gives 0 and leaves the row alone. On a deleted row this replaces the state
// text and colour but keeps the italics.
void FilesPage::MarkDamaged(QTreeWidgetItem* item) {
    const QString path = Join(path_, item->data(kName, kNameRole).toString());
    const qulonglong bytes = damaged_.value(path, 0);
    if (!bytes) return;
    const bool folder = item->data(kName, kTypeRole).toString() == "folder";
    const QString why = folder ? tr("Its listing met sectors the rescue map leaves unread")
                               : tr("%1 bytes of it were not rescued; a copy writes them as zeros")
                                     .arg(QLocale().toString(bytes));
    item->setText(kState, tr("damaged"));
    item->setToolTip(kName, why);
    item->setToolTip(kState, why);
    // Colour and tooltip alone would not reach a screen reader, so the state and its reason are
    // also given as accessible text.
    item->setData(kState, Qt::AccessibleTextRole, tr("damaged: ") + why);
    for (int c = 0; c < 4; ++c) item->setForeground(c, QBrush(QColor(0xB0, 0x20, 0x20)));
}

// Each process is disconnected before it is killed; otherwise its finished signal could call into
// a page that is being destroyed. The wait lets the child end, for at most a second each.
FilesPage::~FilesPage() {
    if (damage_) {
        damage_->disconnect(this);
        damage_->kill();
        damage_->waitForFinished(1000);
    }
    if (listing_) {
        listing_->disconnect(this);
        listing_->kill();
        listing_->waitForFinished(1000);
    }
}

// The file system and path form one argument: a node_ of "0/2" and the path "/etc" give
// "0/2:/etc", followed by the scan's own arguments.
QStringList FilesPage::NodeArguments(const QString& path) const {
    QStringList args = {node_ + ":" + path};
    args += scan_;
    return args;
}

// Asks for a listing and returns at once; the result comes to Listed. Paths are made absolute, so
// an empty one means "/" and "etc" means "/etc". Until the listing succeeds, path_ and the rows
// remain those of the folder shown before.
void FilesPage::Go(const QString& path) {
    QString wanted = path.isEmpty() ? QString("/") : path;
    if (!wanted.startsWith('/')) wanted.prepend('/');
    if (listing_) {  // the person moved on: the older listing is not wanted
        // Disconnected before the kill, since Listed would otherwise take the end of the old
        // process for the result of the new request.
        listing_->disconnect(this);
        listing_->kill();
        listing_->waitForFinished(1000);
        listing_->deleteLater();
        listing_ = nullptr;
    }
    wanted_ = wanted;
    pathBar_->setText(wanted);
    status_->setText(tr("Reading %1...").arg(Safe(wanted)));
    listing_ = new QProcess(this);
    QStringList args = {"--json", "files"};
    args += NodeArguments(wanted);
    if (deleted_->isChecked()) args << "--deleted";
    connect(listing_, &QProcess::finished, this, &FilesPage::Listed);
    connect(listing_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) Listed(-1, QProcess::CrashExit);
    });
    listing_->start(FrontEnd(), args);
}

// Goes by path_, the last folder listed with success, and not by a path still being read or typed.
void FilesPage::Up() {
    if (path_ != "/") Go(Parent(path_));
}

// Handles the end of a listing in four ways: not started, crashed, refused or unreadable, and
// listed. The three failures leave path_ and the rows as they were and put the path bar back to
// path_. All four emit listed(), so whoever waits for it hears of failures too.
void FilesPage::Listed(int exitCode, QProcess::ExitStatus status) {
    QProcess* process = listing_;
    if (!process) return;
    listing_ = nullptr;
    process->deleteLater();
    const QByteArray out = process->readAllStandardOutput(), errors = process->readAllStandardError();
    // Both a crash and a failed start arrive as CrashExit; the process's own error tells them
    // apart.
    if (exitCode == -1 && status == QProcess::CrashExit && process->error() == QProcess::FailedToStart) {
        status_->setText(tr("%1 could not be started: %2").arg(FrontEnd(), process->errorString()));
        pathBar_->setText(path_);
        emit listed();
        return;
    }
    if (status == QProcess::CrashExit) {
        status_->setText(tr("The file system reader stopped while reading %1 (it ended abnormally); nothing else is "
                            "affected: the scan results stay, and other folders can still be read.")
                             .arg(Safe(wanted_)));
        pathBar_->setText(path_);
        emit listed();
        return;
    }
    QList<FileEntry> entries;
    QString fileSystem, why;
    // With a nonzero exit code the output is not parsed and why stays empty. The program's own
    // last message is preferred as the reason, with the parse error used when it said nothing.
    if (exitCode != 0 || !ParseFileListing(out, entries, fileSystem, why)) {
        const QString reason = LastReason(errors);
        status_->setText(tr("%1 cannot be listed: %2")
                             .arg(Safe(wanted_), Safe(reason.isEmpty() ? why : reason)));
        pathBar_->setText(path_);
        emit listed();
        return;
    }
    // Must come before Show, because MarkDamaged joins the row names to path_.
    path_ = wanted_;
    pathBar_->setText(path_);
    up_->setEnabled(path_ != "/");
    Show(entries);
    int folders = 0, files = 0, deleted = 0;
    for (const FileEntry& e : entries) {
        // Whatever is not a folder counts as a file here, links included; deleted entries are
        // counted in these totals as well as in their own.
        folders += e.type == "folder" ? 1 : 0;
        files += e.type != "folder" ? 1 : 0;
        deleted += e.deleted ? 1 : 0;
    }
    auto count = [](int n, const QString& one, const QString& many) { return QString::number(n) + " " + (n == 1 ? one : many); };
    QString text = Safe(path_) + ": " + (entries.isEmpty() ? tr("an empty folder")
                                                           : count(folders, tr("folder"), tr("folders")) + ", " +
                                                                 count(files, tr("file"), tr("files")));
    if (deleted_->isChecked()) text += tr(" (%1 deleted)").arg(deleted);
    // The status text is written anew for each listing, so what is known about damage has to be
    // added again.
    status_->setText(text + " \u2014 " + Safe(fileSystem) + (damageProblem_.isEmpty() ? QString() : "\n" + damageProblem_) +
                     (damaged_.isEmpty() ? QString() : "\n" + DamageSummary()));
    list_->setAccessibleDescription(text);
    emit listed();
}

// Replaces the rows with the given entries. The items copy what they need, so entries only has to
// last for this call.
void FilesPage::Show(const QList<FileEntry>& entries) {
    // Folders first, then by name; what is deleted after what is not.
    QList<const FileEntry*> order;
    order.reserve(entries.size());
    for (const FileEntry& e : entries) order.push_back(&e);
    // Sorts pointers, which spares moving the entries. A folder "b", a file "A" and a deleted
    // folder "a" come out in that order. Being stable, the sort leaves names that differ only in
    // case as the listing had them.
    std::stable_sort(order.begin(), order.end(), [](const FileEntry* a, const FileEntry* b) {
        if (a->deleted != b->deleted) return !a->deleted;
        const bool af = a->type == "folder", bf = b->type == "folder";
        if (af != bf) return af;
        return QString::compare(a->name, b->name, Qt::CaseInsensitive) < 0;
    });
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon), file = style()->standardIcon(QStyle::SP_FileIcon),
                link = style()->standardIcon(QStyle::SP_FileLinkIcon);
    const QLocale locale;
    QList<QTreeWidgetItem*> items;
    items.reserve(order.size());
    for (const FileEntry* e : order) {
        auto* item = new QTreeWidgetItem;
        QString shown = Safe(e->name);
        if (e->type == "link" && !e->linkTarget.isEmpty()) shown += " \u2192 " + Safe(e->linkTarget);
        item->setText(kName, shown);
        item->setIcon(kName, e->type == "folder" ? folder : e->type == "link" ? link : file);
        if (e->type != "folder") item->setText(kSize, locale.toString(e->size));
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(kModified, e->modified);
        // The unfiltered name, as later paths must match what the file system holds.
        item->setData(kName, kNameRole, e->name);
        item->setData(kName, kTypeRole, e->type);
        item->setData(kName, kDeletedRole, e->deleted);
        item->setData(kName, kSizeRole, qulonglong(e->size));
        if (e->deleted) {
            item->setText(kState, tr("deleted"));
            QFont italic = list_->font();
            italic.setItalic(true);
            for (int c = 0; c < 4; ++c) {
                item->setFont(c, italic);
                item->setForeground(c, palette().brush(QPalette::Disabled, QPalette::Text));
            }
        }
        items.push_back(item);
    }
    // Repainting is held back while the rows are swapped and marked, so a large folder is not
    // drawn half done.
    list_->setUpdatesEnabled(false);
    list_->clear();
    list_->addTopLevelItems(items);
    if (damageKnown_)
        for (QTreeWidgetItem* item : items) MarkDamaged(item);
    list_->setUpdatesEnabled(true);
    // Gives the keyboard a starting row without selecting it. A selection here would make Copy To
    // take the first entry, where with nothing selected it takes the whole folder shown.
    if (!items.isEmpty()) list_->setCurrentItem(items.front(), 0, QItemSelectionModel::NoUpdate);
    list_->resizeColumnToContents(kSize);
    list_->resizeColumnToContents(kModified);
}

// Reached by activating a row. Only folders lead anywhere; files and links do nothing.
void FilesPage::Open(QTreeWidgetItem* item) {
    if (!item || item->data(kName, kTypeRole).toString() != "folder") return;
    Go(Join(path_, item->data(kName, kNameRole).toString()));
}

// Backspace without modifiers goes up a folder, and returning true keeps the key from the tree.
// The filter sits on the list alone, so Backspace still deletes text in the path bar.
bool FilesPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            Up();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Words the question by what is selected: several items as a count, one item by its path, none as
// the folder shown. An empty answer from the chooser ends it without copying.
void FilesPage::CopyTo() {
    const int count = int(list_->selectedItems().size());
    const QString what = count > 1 ? tr("%1 items of %2").arg(count).arg(path_)
                         : count == 1 ? Join(path_, list_->selectedItems().front()->data(kName, kNameRole).toString())
                                      : path_;
    const QString folder = ChooseFolder(this, tr("Copy %1 from %2 into").arg(Safe(what), title_), QDir::homePath());
    if (!folder.isEmpty()) CopySelectionTo(folder);
}

// Turns the selected rows into copy requests. Only plain files carry a size; folders and links
// pass 0, since what they would need is not known from the listing.
void FilesPage::CopySelectionTo(const QString& folder) {
    QList<CopyWanted> wanted;
    for (QTreeWidgetItem* item : list_->selectedItems()) {
        const bool file = item->data(kName, kTypeRole).toString() == "file";
        wanted.push_back({Join(path_, item->data(kName, kNameRole).toString()), item->data(kName, kNameRole).toString(),
                          item->data(kName, kDeletedRole).toBool(), file ? item->data(kName, kSizeRole).toULongLong() : 0});
    }
    // With nothing selected the folder shown is copied: "/var/log" gets the name "log". The root
    // has no name, so CopyInto leaves it out of its check for existing files.
    if (wanted.isEmpty()) wanted.push_back({path_, path_ == "/" ? QString() : path_.section('/', -1), false, 0});
    CopyInto(wanted, folder);
}

// Works out which drive this file system is read from and publishes the source drives. CopyInto
// calls it before it starts any copy.
void FilesPage::PublishCopySources() {
    // As before an export: the disk's drive and every drive the scans found a
    // repository on are sources; a drive only listed takes outputs.
    uint32_t drive = 0;
    const int at = scan_.indexOf("--disk");
    std::string error;
    if (at >= 0 && at + 1 < scan_.size())
        if (auto address = ParseAddressText(scan_[at + 1].toStdString(), error); address && !address->images.empty())
            drive = address->images.front().drive;
    // Without --disk, the first part of node_ is the drive number: "3/1" gives drive 3.
    if (at < 0) drive = uint32_t(node_.section('/', 0, 0).toUInt());
    PublishSourceDrives(ExportSourceDrives(*Application::Instance()->storageTable, drive));
}

// Starts one process and one row per item, so an item that is declined or fails to start does not
// stop the others. Both CopySelectionTo and a row's retry come through here.
void FilesPage::CopyInto(const QList<CopyWanted>& wanted, const QString& folder) {
    // Files already there are replaced only when the person says so.
    QStringList there;
    // Looks only at the items' own names directly in the target folder, not at what lies inside a
    // folder already there.
    for (const CopyWanted& w : wanted)
        if (!w.name.isEmpty() && QFileInfo::exists(QDir(folder).filePath(w.name))) there << Safe(w.name);
    bool force = false;
    if (!there.isEmpty()) {
        // Asked once for the whole batch: anything but Yes copies nothing, while Yes adds --force
        // to each item. No is the default button, so a hasty Enter replaces nothing, and plain
        // text keeps names from being read as markup.
        QMessageBox box(QMessageBox::Warning, kApplicationCaption,
                        tr("%1 already holds %2. Replace?").arg(folder, there.join(", ")), QMessageBox::Yes | QMessageBox::No,
                        this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) return;
        force = true;
    }
    PublishCopySources();
    for (const CopyWanted& w : wanted) {
        const QString title = tr("%1 %2 \u2192 %3").arg(title_, Safe(w.path), folder);
        // As for a disk's export: a target with too little room is asked about first.
        if (!ConfirmRoom(this, title, w.bytes, folder)) continue;
        std::vector<std::string> args = {"copy", (node_ + ":" + w.path).toStdString(), "--to", folder.toStdString()};
        for (const QString& a : scan_) args.push_back(a.toStdString());
        // An item listed as deleted brings the flag itself, so a retry still passes it after the
        // box has been cleared.
        if (w.deleted || deleted_->isChecked()) args.push_back("--deleted");
        if (force) args.push_back("--force");
        std::string message;
        auto process = SiblingProcess::StartFrontEnd(args, &message);
        if (!process) {
            frame_->exports()->AddNotice(title, tr("nothing was copied: %1").arg(QString::fromStdString(SafeText(message)).trimmed()));
            continue;
        }
        QString details;
        for (const std::string& a : args) details += QString::fromStdString(a) + " ";
        // The pane takes over the process here; the row it returns is what the retry below is
        // attached to.
        ExportRow* row = frame_->exports()->Add(std::move(process), title, "corvanta-cli " + details.trimmed(), folder);
        // Should it fail, the same files into a folder chosen anew (while this page is open).
        QPointer<FilesPage> page(this);
        // Copied by value, because w belongs to a list that will be gone when the retry is
        // pressed.
        const QList<CopyWanted> again = {w};
        frame_->exports()->OfferRetry(
            row,
            [page, again, title] {
                // The pane keeps this function and may outlast the page; the QPointer turns null
                // when the page is destroyed, and the retry then does nothing. Otherwise it goes
                // through CopyInto again, so the questions about replacing files and free room are
                // put for the new folder too.
                if (!page) return;
                const QString other = ChooseFolder(page, tr("Copy %1 into another folder").arg(title), QDir::homePath());
                if (!other.isEmpty()) page->CopyInto(again, other);
            },
            w.bytes);
    }
}

}  // namespace corvanta::app
