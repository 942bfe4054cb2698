#pragma once
// A Files page: one folder of a partition's or guest volume's file system at a time.
// Each listing is read by `corvanta-cli --json files` and each copy written by
// `corvanta-cli copy`, in processes of their own: a file system library that fails on
// a damaged guest costs that listing, never the scan results held by this program.

#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

namespace corvanta::app {

class MainFrame;

// One entry of a listing, as corvanta-cli's JSON gives it.
struct FileEntry {
    QString name;
    QString type;  // "file", "folder", "link", "other"
    qulonglong size = 0;
    QString modified;  // "YYYY-MM-DD HH:MM:SS" UTC, or empty
    bool deleted = false;
    QString linkTarget;
};

// The entries of `json` (corvanta-cli --json files), or false with `why`.
bool ParseFileListing(const QByteArray& json, QList<FileEntry>& entries, QString& fileSystem, QString& why);

class FilesPage : public QWidget {
    Q_OBJECT
public:
    // `node`: the node as corvanta-cli names it ("0/0/1/0"); `scanArguments`: the scan
    // options that find it as the tree shows it; `title`: its name in rows and messages.
    FilesPage(MainFrame* frame, const QString& node, const QStringList& scanArguments, const QString& title,
              QWidget* parent = nullptr);
    ~FilesPage() override;

    // Lists `path` (a folder of the guest, "/"-separated).
    void Go(const QString& path);
    void Up();
    // Copies the selected entries (or, when none is selected, the folder shown) into
    // `folder`, one row of the Exports pane each.
    void CopySelectionTo(const QString& folder);

    QString path() const { return path_; }
    bool busy() const { return listing_ != nullptr; }
    QTreeWidget* list() const { return list_; }
    QLineEdit* pathBar() const { return pathBar_; }
    QCheckBox* deletedBox() const { return deleted_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* upButton() const { return up_; }
    QLabel* status() const { return status_; }
    // The drive is read with a rescue map: `corvanta-cli damage` with `arguments`
    // reports on the disk (`diskNode`, "0/0/1"); this page's files are those of
    // `partName` in it ("Partition 000", or "the whole disk"). Started at once, in
    // the background; its finding marks the files listed.
    void ReportDamage(const QStringList& arguments, const QString& diskNode, const QString& partName);
    // Bytes the rescue map leaves unreadable in the file at `path`, when the drive is
    // read with one and the report has come (0: none known).
    qulonglong DamagedBytes(const QString& path) const { return damaged_.value(path, 0); }
    bool damageKnown() const { return damageKnown_; }

signals:
    // A listing ended (shown, or its failure said in the status line).
    void listed();
    // The damage report of a drive read with a rescue map has been read.
    void damageRead();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // An entry to copy: its guest path, its name in the target, and its bytes when a file.
    struct CopyWanted {
        QString path, name;
        bool deleted = false;
        uint64_t bytes = 0;
    };
    void CopyInto(const QList<CopyWanted>& wanted, const QString& folder);
    // Publishes the drives a copy must not write onto, as an export does.
    void PublishCopySources();
    void Listed(int exitCode, QProcess::ExitStatus status);
    void Show(const QList<FileEntry>& entries);
    void Open(QTreeWidgetItem* item);
    void CopyTo();
    QStringList NodeArguments(const QString& path) const;
    // A drive read with a rescue map: which files its unrescued sectors touch, from
    // `corvanta-cli damage` of the disk, run once in the background.
    void DamageReported(int exitCode, QProcess::ExitStatus status);
    void MarkDamaged(QTreeWidgetItem* item);
    QString DamageSummary() const;

    MainFrame* frame_;
    QString node_;
    QStringList scan_;
    QString title_;
    QString path_ = "/";
    QString wanted_;  // the path being listed
    QProcess* listing_ = nullptr;
    QProcess* damage_ = nullptr;
    QHash<QString, qulonglong> damaged_;  // guest path → unreadable bytes (folders: 1)
    bool damageKnown_ = false;
    QString damageDisk_, damagePart_;
    QString damageProblem_;
    QLineEdit* pathBar_;
    QPushButton* up_;
    QCheckBox* deleted_;
    QPushButton* copy_;
    QTreeWidget* list_;
    QLabel* status_;
};

}  // namespace corvanta::app
