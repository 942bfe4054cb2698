#pragma once
// A window inside the main frame: a node window showing one node's information
// page, or the settings window (picture above, settings page below, 7/8 to 1/8).

#include <QMdiSubWindow>
#include <QSplitter>

#include "app/property_grid.h"
#include "tree/storage_tree.h"

namespace corvanta::app {

class FilesPage;
class MainFrame;
class SettingsGrid;

// The node's page in a property grid.
class HardDriveInfoList : public PropertyGrid {
    Q_OBJECT
public:
    using PropertyGrid::PropertyGrid;
};

// "Hard Drive %02d", "Drive%02d/SR%02d/VHD%03d" …, from the node's table positions.
QString NodeWindowTitle(int kind, const NodeRef& node);

class ChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    enum Mode { kNodeWindow = 0, kSettingsWindow = 1, kFilesWindow = 2 };
    ChildFrame(Mode mode, MainFrame* frame, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    int kind() const { return kind_; }
    const NodeRef& node() const { return node_; }
    void SetNode(int kind, const NodeRef& node);
    // The same node: same kind and the leading indices the kind uses (a node window).
    bool Shows(int kind, const NodeRef& node) const;
    // A Files window of the same node.
    bool ShowsFiles(int kind, const NodeRef& node) const;
    // A Files window's page (set once, after construction).
    void SetFilesPage(FilesPage* page);
    FilesPage* filesPage() const { return files_; }
    HardDriveInfoList* grid() const { return grid_; }
    SettingsGrid* settingsGrid() const { return settings_; }
    QSplitter* splitter() const { return splitter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Tab and Shift+Tab in a node window's page leave the window for the storage tree.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainFrame* frame_;
    Mode mode_;
    int kind_ = 0;
    NodeRef node_;
    HardDriveInfoList* grid_ = nullptr;
    SettingsGrid* settings_ = nullptr;
    FilesPage* files_ = nullptr;
    QSplitter* splitter_ = nullptr;
    bool splitterPlaced_ = false;
};

}  // namespace corvanta::app
