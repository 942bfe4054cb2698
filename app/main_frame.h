#pragma once
// The main window: menus, the "Standard" toolbar, the status bar, node windows as
// tabs, and the "Properties" pane with the storage tree on the right.

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QToolBar>
#include <map>

#include "app/hard_drives_tree.h"

namespace corvanta::app {

class ChildFrame;
class ExportsPane;
class NodeCommands;

// The caption of the program's own message boxes: the main window's title, so a
// person sees one name.
inline const QString kApplicationCaption = QStringLiteral("Corvanta");

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    MainFrame();

    HardDrivesTree* tree() const { return tree_; }
    NodeCommands* commands() const { return commands_; }
    ExportsPane* exports() const { return exports_; }
    QMdiArea* mdiArea() const { return mdi_; }
    QToolBar* toolbar() const { return toolbar_; }
    QAction* action(int command) const;

    // A node's window, created or brought to the front; the settings window for
    // the computer and "Connected Storages" nodes.
    void OpenNodeWindow(const NodeRef& node, int kind);
    // Fills every open node page anew from the records (drives added, an array now read).
    void RefreshNodeWindows();
    // The Files window of a partition, guest volume or partitionless disk, created or
    // brought to the front; `nodeText` and `scanArguments` find it for corvanta-cli.
    ChildFrame* OpenFilesWindow(const NodeRef& node, int kind, const QString& nodeText, const QStringList& scanArguments,
                                const QString& title);
    void OpenSettingsWindow();
    // Closes the node windows that show records of this drive (a re-scan replaced them).
    void CloseWindowsOfDrive(int drivePosition);
    ChildFrame* ActiveChild() const;

    void EnableTextLabels(bool on);
    // 0..6: the seven visual styles of the settings page; −1 changes nothing.
    void SetVisualStyle(int index);
    int visualStyle() const { return visualStyle_; }
    // 205..219 (others: 215's look with its colours unchanged); stored as "ApplicationLook".
    void OnApplicationLook(uint32_t look);
    // The enable rules of the scan and export commands, from the tree's selection.
    void UpdateCommands();
    // Refresh Storages: the drives listed anew, scan results carried over by identity.
    void RefreshStorages();
    // True when Refresh may go on: asked first when it would lose scan results.
    bool ConfirmRefresh();
    // Says which drives could not be opened (and which of `gone` are no longer
    // there) above the tree; hidden when every drive opened.
    void ShowDriveNotice(const std::vector<std::string>& gone = {});
    QLabel* driveNotice() const { return driveNotice_; }
    // Tab from the tree: into the page shown, else into the Exports pane.
    void FocusPage();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Adds a node or settings window to the work area.
    void AddChildWindow(QMdiSubWindow* child);
    QAction* AddCommand(int command, const QString& menuText, const QString& prompt, const QString& picture);
    void BuildMenusAndToolbar();
    void BuildStatusBar();
    void ShowWindowsList();
    void SwitchPaneFocus(bool backwards);
    void UpdateKeyLights();

    QMdiArea* mdi_;
    QDockWidget* pane_;
    HardDrivesTree* tree_;
    NodeCommands* commands_;
    ExportsPane* exports_;
    QToolBar* toolbar_;
    std::map<int, QAction*> actions_;
    QLabel* keyLights_[3] = {};
    QLabel* hint_ = nullptr;
    QLabel* driveNotice_ = nullptr;  // what to do next, while the commands wait for a selection
    int visualStyle_ = 0;
};

}  // namespace corvanta::app
