#pragma once
// The "Exports" pane: every sibling program started in this run, its command line,
// live progress from its standard error, and at its end what came of it in words a
// person understands.

#include <QDockWidget>
#include <QTimer>
#include <QTreeWidget>
#include <memory>
#include <vector>

#include "export/sibling_process.h"

namespace corvanta::app {

// "finished", "finished, 3 unreadable sectors written as zeros", "failed: …".
QString ExportStateText(int exitStatus, const QString& summary);

class ExportsPane : public QDockWidget {
    Q_OBJECT
public:
    explicit ExportsPane(QWidget* parent = nullptr);
    ~ExportsPane() override;

    // Watches a started sibling; `folder` is where its outputs go (for "Open Folder").
    void Add(std::unique_ptr<SiblingProcess> process, const QString& commandLine, const QString& folder);
    // Watches a running `corvanta-cli mount` of `what` on `folder`: "mounted at FOLDER"
    // once it serves, with Open Folder and Unmount.
    void AddMount(std::unique_ptr<SiblingProcess> process, const QString& what, const QString& folder);
    // Exports still writing (mounts not counted).
    int RunningCount() const;
    int MountedCount() const;
    // Asks every mount to unmount (as Ctrl-C does) and waits a little for them.
    void UnmountAll();
    QTreeWidget* list() const { return list_; }
    // Reads every running sibling's output and notices ends (the pane's timer calls it).
    void Poll();

private:
    struct Entry {
        std::unique_ptr<SiblingProcess> process;
        QTreeWidgetItem* item;
        QString folder;
        QStringList notes;  // lines that name unreadable sectors or uncertain blocks
        bool mount = false;
        bool mounted = false;
    };
    void Finish(Entry& entry);
    void ShowMounted(Entry& entry);

    QTreeWidget* list_;
    QTimer timer_;
    std::vector<Entry> entries_;
};

}  // namespace corvanta::app
