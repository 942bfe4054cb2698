/*
 * Builds the main window and ties together the storage tree, the tabbed node windows and the
 * exports pane. Menus and toolbar share actions kept by number; their handlers pass the work to
 * the tree or to NodeCommands, and UpdateCommands enables them from the tree's selection. Node,
 * files and settings windows are looked for among the open ones before a new one is made. Node
 * pages show records of the application's storage table, so a scan or refresh that replaces
 * records has to close the windows on them. RefreshStorages swaps the whole table, and its steps
 * depend on their order.
 */
#include "app/main_frame.h"

#include "app/node_commands.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <optional>

#include "app/application.h"
#include "app/child_frame.h"
#include "app/exports_pane.h"
#include "app/files_page.h"
#include "app/message_box.h"
#include "app/pictures.h"
#include "app/settings_grid.h"
#include "app/visual_styles.h"
#include "pages/information_pages.h"
#include "pages/local_drives.h"
#include "partitions/hard_drives.h"
#include "storage/drive_list.h"
#include "storage/rescue_maps.h"
#include "storage/safe_text.h"

#include <X11/XKBlib.h>
#undef None  // X11's macros would clash with Qt's enumerators below
#undef Bool

namespace corvanta::app {

// Builds the parts in the order they need one another: the exports pane, the menus that take its
// toggle action, the status bar with the hint, the tree with its commands, and only then the
// drives. UpdateCommands reads the actions, the hint, the tree and the commands, so it must not
// run before all of them exist.
MainFrame::MainFrame() {
    setWindowTitle("Corvanta");
    setAccessibleName("Corvanta");
    // As large as it was designed, but never larger than the screen (a 1366×768 laptop
    // shows the status bar and the pages' bottoms); room is left for the frame.
    QSize wanted(1360, 860);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        wanted = wanted.boundedTo(screen->availableGeometry().size() - QSize(16, 48));
    // With the whole of a 1366×768 screen available this gives 1350×720; on 1920×1080 the full
    // 1360×860 stands.
    resize(wanted);
    mdi_ = new QMdiArea(this);
    mdi_->setViewMode(QMdiArea::TabbedView);
    mdi_->setTabsClosable(true);
    mdi_->setTabsMovable(true);
    mdi_->setAccessibleName(tr("Node windows"));
    setCentralWidget(mdi_);

    exports_ = new ExportsPane(this);  // before the menus: Window > Exports shows it
    BuildMenusAndToolbar();
    BuildStatusBar();

    pane_ = new QDockWidget("Properties", this);
    pane_->setObjectName("Properties");
    pane_->setWindowIcon(PanePicture());
    // The closable feature is left out: most commands act on the selection in this pane, so it can
    // be moved or floated but has no close button.
    pane_->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    auto* paneBody = new QWidget(pane_);
    auto* paneLayout = new QVBoxLayout(paneBody);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);
    driveNotice_ = new QLabel(paneBody);
    driveNotice_->setObjectName("driveNotice");
    driveNotice_->setTextFormat(Qt::PlainText);  // device paths and the system's words
    driveNotice_->setWordWrap(true);
    driveNotice_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    driveNotice_->setStyleSheet("QLabel { background: #fff4c2; color: #3a2a00; border: 1px solid #d9b84a; "
                                "padding: 6px; }");
    driveNotice_->hide();
    tree_ = new HardDrivesTree(this, paneBody);
    commands_ = new NodeCommands(this, tree_);
    paneLayout->addWidget(driveNotice_);
    paneLayout->addWidget(tree_, 1);
    pane_->setWidget(paneBody);
    pane_->setMinimumWidth(240);
    addDockWidget(Qt::RightDockWidgetArea, pane_);
    // Room for a VHD's label with the host's names ("… web01 disk 0 [VM web 01]"), yet
    // never more than 45% of the window: the pages keep room for their values.
    resizeDocks({pane_}, {std::min(640, width() * 45 / 100)}, Qt::Horizontal);
    connect(tree_, &HardDrivesTree::selectionKindChanged, this, &MainFrame::UpdateCommands);
    // An added drive takes the next row of the table, so the indices held by open windows still
    // fit and their pages are refilled instead of closed.
    connect(tree_, &HardDrivesTree::drivesChanged, this, [this] {
        RefreshNodeWindows();
        UpdateCommands();
    });
    addDockWidget(Qt::BottomDockWidgetArea, exports_);
    exports_->hide();  // shown with the first export
    exports_->ShowEarlierOutcomes();  // exports that ran on after the last quit

    // The tree's creation opens the drives and builds itself.
    tree_->OpenDrives();
    // The items are made from the table's records, so the drives must be opened first. The notice
    // comes after, as it reads the failures OpenDrives left in the tree.
    tree_->BuildStorageTree();
    ShowDriveNotice();

    // Goes through the handler that also stores the look, so the value read at start is written
    // back unchanged.
    OnApplicationLook(Application::Instance()->applicationLook);
    SetVisualStyle(0);
    UpdateCommands();

    // The windows list is reached from the tab bar's context menu.
    if (auto* tabs = mdi_->findChild<QTabBar*>()) {
        // By default a tab bar makes no request signal for its context menu; the custom policy
        // turns the right click into the signal connected here.
        tabs->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tabs, &QTabBar::customContextMenuRequested, this, [this, tabs](const QPoint& at) {
            QMenu menu(this);
            // The action belongs to the frame, not to this menu, so it outlives the menu destroyed
            // at the end of the handler.
            menu.addAction(action(131));
            menu.exec(tabs->mapToGlobal(at));
        });
    }
}

// Null for a number that was never registered. The callers in this class use the result unchecked,
// so a command must be added with AddCommand before it is looked up.
QAction* MainFrame::action(int command) const {
    auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

// The frame owns the action and actions_ only points to it. A number used twice would leave the
// map with the later action, while the earlier one stayed alive but could no longer be found.
QAction* MainFrame::AddCommand(int command, const QString& menuText, const QString& prompt, const QString& picture) {
    auto* a = new QAction(menuText, this);
    a->setStatusTip(prompt);
    if (!picture.isEmpty()) a->setIcon(ToolPicture(picture));
    actions_[command] = a;
    return a;
}

// Registers every command first, then connects them, then places them in menus and toolbar, so
// that no lookup meets an unregistered number. The tree and the commands object are not yet made
// at this point: handlers may reach them only when triggered, through this, and nothing here may
// touch them directly.
void MainFrame::BuildMenusAndToolbar() {
    // The numbers are the keys of actions_ and are repeated in the connections, the menus, the
    // toolbar and the rules of UpdateCommands; a number changed here must change in all of them.
    struct Command {
        int id;
        const char* menu;     // menu text, with its mnemonic and shown key
        const char* prompt;   // status-bar prompt
        const char* label;    // toolbar label and tooltip
        const char* picture;
    } commands[] = {
        {423, "&Open Device\tCtrl+O", "Open new physical disk drive", "Open Device", "open_device"},
        {424, "Re&fresh Storages\tCtrl+F", "Refreshes list of local drives and currently connected physical storages",
         "Refresh", "refresh"},
        {426, "Settin&gs\tCtrl+G", "Software about and Settings page", "Settings", "settings"},
        {2010, "Quick Scan", "Quick scan hard drive for storage repositories", "Quick Scan", "quick_scan"},
        {2011, "Full Scan", "Full scan hard drive for storage repositories", "Full Scan", "full_scan"},
        {2014, "Save All VHDs", "Save all VHDs in the storage repository", "Save All VHDs", "save_all"},
        {2015, "Save Raw Partition", "Save storage repository as raw partition", "Save as Partition",
         "save_partition"},
        {2018, "Save as VHD", "Save a VHD in the vhd format", "Save as VHD", "save_vhd"},
        {2019, "Save as Disk Image", "Save a VHD in disk image format", "Save as Disk Image", "save_image"},
        {2020, "&Mount...", "Show a disk or repository as files in an empty folder, read-only", "Mount", "mount"},
        {2021, "Save as &QCOW2...", "Save a VHD as a QCOW2 image (qemu-img writes it)", "Save as QCOW2",
         "save_converted"},
        {2022, "Save as V&MDK...", "Save a VHD as a VMDK image (qemu-img writes it)", "Save as VMDK", "save_converted"},
        {2023, "Save as VHD&X...", "Save a VHD as a VHDX image (qemu-img writes it)", "Save as VHDX", "save_converted"},
        {2024, "F&iles", "List and copy the files of a partition, a guest volume or a disk without a "
                                        "partition table", "Files", "files"},
        {2025, "Plan &Rescue...", "Write a GNU ddrescue domain mapfile of what the drive's scan or the disk needs",
         "Plan Rescue", ""},
    };
    for (const auto& c : commands) {
        // The short label is set apart from the menu text because the toolbar shows the icon text,
        // and UpdateCommands later rebuilds each tooltip from it. For 424 the menu reads "Refresh
        // Storages" but the button "Refresh".
        QAction* a = AddCommand(c.id, c.menu, c.prompt, c.picture);
        a->setIconText(c.label);
        a->setToolTip(c.label);
    }
    AddCommand(57665, "E&xit", tr("Quit the application"), {});
    AddCommand(131, "&Windows...", tr("Manage the currently open windows"), {});
    QAction* close = AddCommand(57602, tr("Close"), "Close the active document", {});
    // Both keys close the active tab. AddChildWindow takes Ctrl+W off each window's own menu so
    // that this action alone answers it.
    close->setShortcuts({QKeySequence("Ctrl+W"), QKeySequence("Ctrl+F4")});
    addAction(close);
    connect(close, &QAction::triggered, this, [this] {
        // There is no active window when no tab is open; the focus still moves to the tree.
        if (auto* w = mdi_->activeSubWindow()) w->close();
        // The keyboard goes back to the tree, where arrows and Shift+F10 act.
        tree_->setFocus();
    });

    connect(action(426), &QAction::triggered, this, &MainFrame::OpenSettingsWindow);
    connect(action(57665), &QAction::triggered, this, &QWidget::close);
    connect(action(131), &QAction::triggered, this, &MainFrame::ShowWindowsList);
    connect(action(2010), &QAction::triggered, this, [this] { tree_->LaunchScan(false); });
    connect(action(2011), &QAction::triggered, this, [this] { tree_->LaunchScan(true); });
    action(423)->setShortcut(QKeySequence("Ctrl+N"));
    connect(action(423), &QAction::triggered, this, [this] { tree_->OpenDevice(); });
    // The question comes before anything is touched: once RefreshStorages has begun, the old table
    // is already moved away.
    connect(action(424), &QAction::triggered, this, [this] {
        if (ConfirmRefresh()) RefreshStorages();
    });
    connect(action(2014), &QAction::triggered, this, [this] { commands_->SaveVhds(ExportKind::kAll); });
    connect(action(2015), &QAction::triggered, this, [this] { commands_->SaveRawPartition(); });
    connect(action(2018), &QAction::triggered, this, [this] { commands_->SaveVhds(ExportKind::kVhd); });
    connect(action(2019), &QAction::triggered, this, [this] { commands_->SaveVhds(ExportKind::kImage); });
    connect(action(2020), &QAction::triggered, this, [this] { commands_->MountSelection(); });
    // The three conversions share one path and differ only in the format name handed over.
    connect(action(2021), &QAction::triggered, this, [this] { commands_->SaveConverted("qcow2"); });
    connect(action(2022), &QAction::triggered, this, [this] { commands_->SaveConverted("vmdk"); });
    connect(action(2023), &QAction::triggered, this, [this] { commands_->SaveConverted("vhdx"); });
    action(2024)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    connect(action(2024), &QAction::triggered, this, [this] { commands_->OpenFiles(); });
    connect(action(2025), &QAction::triggered, this, [this] { commands_->PlanRescue(); });

    // The same QAction objects go into several menus and the toolbar, so enabling or disabling one
    // in UpdateCommands shows everywhere at once. Mount (2020) and Plan Rescue (2025) each stand
    // in two menus this way.
    QMenu* file = menuBar()->addMenu("&File");
    for (int id : {423, 424, 426}) file->addAction(action(id));
    file->addSeparator();
    file->addAction(action(57665));
    QMenu* drive = menuBar()->addMenu("&Hard Drive");
    drive->addAction(action(2010));
    drive->addAction(action(2011));
    drive->addSeparator();
    drive->addAction(action(2025));
    QMenu* repository = menuBar()->addMenu("&Storage Repository");
    repository->addAction(action(2014));
    repository->addAction(action(2015));
    repository->addSeparator();
    // One Mount... for both menus: it mounts whichever of the two is selected.
    repository->addAction(action(2020));
    QMenu* vhd = menuBar()->addMenu("&VHD");
    vhd->addAction(action(2018));
    vhd->addAction(action(2019));
    for (int id : {2021, 2022, 2023}) vhd->addAction(action(id));
    vhd->addSeparator();
    vhd->addAction(action(2020));
    vhd->addAction(action(2024));
    vhd->addAction(action(2025));
    // The states are worked out again as each of these menus opens, so they are right even where
    // no selection signal announced a change.
    for (QMenu* m : {drive, repository, vhd}) connect(m, &QMenu::aboutToShow, this, &MainFrame::UpdateCommands);
    // The node windows from the keyboard: Alt+W, or Ctrl+F6 between them.
    QMenu* view = menuBar()->addMenu(tr("Vie&w"));
    QAction* deleted = view->addAction(tr("&Deleted Disks"));
    deleted->setCheckable(true);
    // Checked before the signal is connected: setChecked emits toggled, and the handler would call
    // a tree that does not exist yet.
    deleted->setChecked(true);
    deleted->setStatusTip(tr("Show the disks that only older versions of a repository's metadata list"));
    connect(deleted, &QAction::toggled, this, [this](bool on) { tree_->ShowDeletedDisks(on); });
    QMenu* window = menuBar()->addMenu(tr("&Window"));
    QAction* next = window->addAction(tr("&Next Window"), QKeySequence(Qt::CTRL | Qt::Key_F6), mdi_,
                                      &QMdiArea::activateNextSubWindow);
    QAction* previous = window->addAction(tr("&Previous Window"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F6),
                                          mdi_, &QMdiArea::activatePreviousSubWindow);
    next->setShortcutContext(Qt::WindowShortcut);
    previous->setShortcutContext(Qt::WindowShortcut);
    // F6 and Shift+F6 move the focus between the tree pane and the node windows.
    QAction* pane = window->addAction(tr("Switch &Pane"), this, [this] { SwitchPaneFocus(false); });
    pane->setShortcut(QKeySequence(Qt::Key_F6));
    pane->setShortcutContext(Qt::WindowShortcut);
    auto* paneBack = new QAction(this);
    paneBack->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
    paneBack->setShortcutContext(Qt::WindowShortcut);
    connect(paneBack, &QAction::triggered, this, [this] { SwitchPaneFocus(true); });
    // This action has no menu entry, and a shortcut works only for an action added to some widget,
    // so it is put on the frame itself.
    addAction(paneBack);
    window->addAction(close);
    window->addSeparator();
    action(131)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    window->addAction(action(131));
    window->addSeparator();
    // The dock's own toggle action keeps its check mark in step with the pane; it needs exports_
    // to exist already.
    window->addAction(exports_->toggleViewAction());

    toolbar_ = addToolBar("Standard");
    toolbar_->setObjectName("Standard");
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setMovable(false);
    // VMDK, VHDX and Plan Rescue are left to the menus; the last has no picture to show on a
    // button.
    for (int id : {423, 424, 426, 2010, 2011, 2014, 2015, 2018, 2019, 2021, 2020, 2024}) toolbar_->addAction(action(id));

}

// The hint is an ordinary status-bar widget, which a menu entry's status tip covers while it is
// shown; the key lights are permanent widgets and stay visible beside the tip.
void MainFrame::BuildStatusBar() {
    // The hint label says "Ready" or the next step; a shown message would hide it.
    hint_ = new QLabel(tr("Ready"), this);
    hint_->setObjectName("hint");  // read out by its text
    hint_->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(hint_, 1);
    const char* names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        keyLights_[i] = new QLabel(names[i], this);
        keyLights_[i]->setAccessibleName(names[i]);
        statusBar()->addPermanentWidget(keyLights_[i]);
    }
    // Read once now, so that the lights are right before the timer's first tick half a second
    // later.
    UpdateKeyLights();
    // The lock keys can change while another program has the keyboard, so the state is polled
    // instead of taken from key events. A change shows within about half a second.
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainFrame::UpdateKeyLights);
    timer->start(500);
}

void MainFrame::UpdateKeyLights() {
    // Lit when the X server reports the lock key's light on, dimmed otherwise.
    unsigned state = 0;
    // Off X11, under Wayland for instance, there is no such interface: the state stays 0 and all
    // three labels stay dimmed.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        if (Display* display = x11->display()) XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
    const unsigned bits[3] = {1u << 0, 1u << 1, 1u << 2};  // Caps, Num, Scroll Lock lights
    // A state of binary 011 lights CAP and NUM and leaves SCRL dimmed.
    for (int i = 0; i < 3; ++i) keyLights_[i]->setEnabled((state & bits[i]) != 0);
}

namespace {
// Gives the keyboard to `pane`: to itself when it takes it, else to its first control that does.
void FocusInto(QWidget* pane, Qt::FocusReason reason) {
    if (pane->focusPolicy() & Qt::TabFocus) {
        pane->setFocus(reason);
        return;
    }
    // Hidden or disabled controls are passed over, since focus given to them would leave the
    // keyboard without effect. If no control qualifies, the pane itself is asked after the loop.
    for (QWidget* w : pane->findChildren<QWidget*>())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(pane) && w->isEnabled()) {
            w->setFocus(reason);
            return;
        }
    pane->setFocus(reason);
}
}  // namespace

// Builds the list of panes anew at each press, because tabs and the exports pane come and go. The
// tree is always the first entry, so the list is never empty and the modulo below never divides by
// zero.
void MainFrame::SwitchPaneFocus(bool backwards) {
    // F6 goes round the tree, the page shown and the Exports pane (Shift+F6 the other way).
    std::vector<QWidget*> panes = {tree_};
    if (mdi_->activeSubWindow()) panes.push_back(mdi_->activeSubWindow());
    if (exports_->isVisible()) panes.push_back(exports_);
    QWidget* focused = QApplication::focusWidget();
    // Focus that lies in none of the panes counts as being in the tree.
    size_t at = 0;
    for (size_t i = 0; i < panes.size(); ++i)
        if (focused && (focused == panes[i] || panes[i]->isAncestorOf(focused))) at = i;
    // Stepping back is done by adding size − 1, which avoids going below zero in an unsigned type.
    // With three panes, back from 0 gives (0 + 2) % 3 = 2, the exports pane, and forward from 2
    // gives 3 % 3 = 0, the tree.
    const size_t next = (at + (backwards ? panes.size() - 1 : 1)) % panes.size();
    if (panes[next] == tree_) tree_->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    else FocusInto(panes[next], backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
}

// Prefers the active tab and falls back to the exports pane; with neither there, the focus stays
// where it is.
void MainFrame::FocusPage() {
    if (auto* page = mdi_->activeSubWindow()) FocusInto(page, Qt::TabFocusReason);
    else if (exports_->isVisible()) FocusInto(exports_, Qt::TabFocusReason);
}

// The texts under the icons are the short labels set with setIconText, not the menu texts.
void MainFrame::EnableTextLabels(bool on) {
    toolbar_->setToolButtonStyle(on ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
}

// An index outside the table is ignored and the present style stays, so visualStyle_ holds only
// indices accepted here.
void MainFrame::SetVisualStyle(int index) {
    if (index < 0 || index >= int(kVisualStyles.size())) return;
    visualStyle_ = index;
    setStyleSheet(VisualStyleSheet(index));
}

// Applies the look and stores it at once. Override cursors are stacked by Qt, so each set needs
// its restore; a return added in between would leave the wait cursor showing.
void MainFrame::OnApplicationLook(uint32_t look) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Application::Instance()->applicationLook = look;
    ApplyApplicationLook(look);
    QSettings registry("Local AppWizard-Generated Applications", "Brannoq");
    registry.setValue("ApplicationLook", look);
    QApplication::restoreOverrideCursor();
}

// Sets the enabled state and tooltip of each selection-dependent command, then the hint. It can be
// called as often as needed, as it works everything out from the current selection and table and
// keeps nothing from the last call. The selection is read afresh first, and −1 (none) matches no
// rule.
void MainFrame::UpdateCommands() {
    int kind = tree_->IdentifySelection();
    // Each command, the node it needs, and why it waits when that is not selected.
    struct Rule {
        int id;
        int needs;
        const char* why;
        std::optional<int> orNeeds = {};  // another node it works on
    } rules[] = {
        {2010, kNodeHardDrive, "select a hard drive in the tree first"},
        {2011, kNodeHardDrive, "select a hard drive in the tree first"},
        {2014, kNodeRepository, "select a storage repository (SR) first; a scan of a hard drive finds them"},
        {2015, kNodeRepository, "select a storage repository (SR) first; a scan of a hard drive finds them"},
        {2018, kNodeVhd, "select a VHD first"},
        {2019, kNodeVhd, "select a VHD first"},
        {2021, kNodeVhd, "select a VHD first"},
        {2022, kNodeVhd, "select a VHD first"},
        {2023, kNodeVhd, "select a VHD first"},
        {2020, kNodeVhd, "select a VHD or a storage repository first", kNodeRepository},
        {2025, kNodeVhd, "select a hard drive or a VHD first", kNodeHardDrive},
    };
    // Each number must be registered, as the action is used unchecked. With a repository selected,
    // 2020 passes through orNeeds, while 2010 is disabled and its tooltip becomes "Quick Scan:
    // select a hard drive in the tree first". Once enabled, the tooltip goes back to the plain
    // label.
    for (const Rule& r : rules) {
        QAction* a = action(r.id);
        const bool ok = kind == r.needs || (r.orNeeds && kind == *r.orNeeds);
        a->setEnabled(ok);
        a->setToolTip(ok ? a->iconText() : tr("%1: %2").arg(a->iconText(), tr(r.why)));
    }
    // Files has no row in the table above because the kind of node does not settle it: a disk
    // qualifies only without a partition table. NodeCommands decides.
    QAction* files = action(2024);
    files->setEnabled(commands_->FilesAvailable());
    files->setToolTip(files->isEnabled() ? files->iconText()
                                         : tr("%1: %2").arg(files->iconText(),
                                                            tr("select a partition, a guest volume or a disk without a "
                                                               "partition table first")));
    // The first step, said where it is seen, until the person is past it.
    const StorageTable& table = *Application::Instance()->storageTable;
    bool anyScanned = false;
    // Bounded by the capacity as well as the count, so that no row outside the table is read even
    // if the count is larger.
    for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d) anyScanned = anyScanned || table[d].scanned;
    // The first case that fits wins, so a selected drive gets its scan hint even when it was
    // scanned before. A selected VHD matches none of them and leaves "Ready".
    QString hint;
    if (kind == kNodeHardDrive)
        hint = tr("Quick Scan finds the storage repositories on this drive (Full Scan searches every sector)");
    else if (table.driveCount == 0 && !tree_->openFailures().empty())
        hint = tr("No drive could be opened: the notice above the tree says why");
    else if (!anyScanned && kind != kNodeRepository && kind != kNodeVhd)
        hint = tr("Select a drive, then Quick Scan");
    else if (kind == kNodeRepository)
        hint = tr("Select a VHD to save it, or save the whole repository");
    hint_->setText(hint.isEmpty() ? tr("Ready") : hint);
}

// Null when no tab is active or the active one is not a ChildFrame.
ChildFrame* MainFrame::ActiveChild() const { return qobject_cast<ChildFrame*>(mdi_->activeSubWindow()); }

// Shows a node's page in a tab: the existing one if the node is already open, else a new one. The
// computer and the connected storages have no page of their own and lead to the settings window.
void MainFrame::OpenNodeWindow(const NodeRef& node, int kind) {
    if (kind == kNodeComputer || kind == kNodeConnectedStorages) {
        OpenSettingsWindow();
        return;
    }
    // A range test on the node kinds, so it depends on the order of the enumerators: a kind added
    // outside these two ends would open nothing. It also turns away −1.
    if (kind < kNodeComputer || kind > kNodeGuestVolume) return;  // nothing selected: no window
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        if (child && child->Shows(kind, node)) {
            mdi_->setActiveSubWindow(child);
            return;
        }
    }
    Application* app = Application::Instance();
    auto* child = new ChildFrame(ChildFrame::kNodeWindow, this);
    child->SetNode(kind, node);
    std::optional<Page> page;
    if (kind == kNodeLocalDrive) {
        // The local drives are listed only for a local drive's page; the other kinds are given an
        // empty list.
        std::vector<LocalDriveFacts> locals = ListLocalDrives();
        page = ShowNodeInformation(*app->storageTable, locals, node, kind);
    } else {
        page = ShowNodeInformation(*app->storageTable, {}, node, kind);
    }
    // Without a page the window still opens, with nothing put into its grid.
    if (page) child->grid()->ShowPage(*page);
    AddChildWindow(child);
    child->show();
    mdi_->setActiveSubWindow(child);
}

// Renders the open pages again from the present table, keeping the windows and their order. It
// relies on each window's indices still pointing at the same records, which holds after drives are
// added but not after RefreshStorages, which closes the windows instead.
void MainFrame::RefreshNodeWindows() {
    Application* app = Application::Instance();
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        // Settings and files windows are left alone, and so are kinds ordered before the hard
        // drive, whose pages do not come from the drive records.
        if (!child || child->mode() != ChildFrame::kNodeWindow || child->kind() < kNodeHardDrive) continue;
        // When no page can be made for the node, the old content stays, as the grid is cleared
        // only once the new page is in hand.
        if (std::optional<Page> page = ShowNodeInformation(*app->storageTable, {}, child->node(), child->kind())) {
            child->grid()->tree()->clear();
            child->grid()->ShowPage(*page);
        }
        child->SetNode(child->kind(), child->node());
    }
}

// Returns the files window of the node, new or already open. For an open one the text, scan
// arguments and title passed in are not used, and the folder it shows is not changed; only a new
// window starts at the root.
ChildFrame* MainFrame::OpenFilesWindow(const NodeRef& node, int kind, const QString& nodeText,
                                       const QStringList& scanArguments, const QString& title) {
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        if (child && child->ShowsFiles(kind, node)) {
            mdi_->setActiveSubWindow(child);
            return child;
        }
    }
    auto* child = new ChildFrame(ChildFrame::kFilesWindow, this);
    child->SetNode(kind, node);
    auto* page = new FilesPage(this, nodeText, scanArguments, title, child);
    child->SetFilesPage(page);
    AddChildWindow(child);
    child->show();
    mdi_->setActiveSubWindow(child);
    // The page takes the keyboard before the first listing is asked for, so arrow keys go to it
    // and not to the tree.
    page->setFocus();
    page->Go("/");
    return child;
}

// All child windows must pass through here; one added to the area directly would keep its own
// Ctrl+W and make the key ambiguous again. The area takes over as the window's parent.
void MainFrame::AddChildWindow(QMdiSubWindow* child) {
    mdi_->addSubWindow(child);
    // Each window's own menu binds Ctrl+W too, which makes the key ambiguous and does
    // nothing: the main window's Close alone keeps it.
    if (QMenu* menu = child->systemMenu())
        for (QAction* a : menu->actions())
            if (a->shortcut() == QKeySequence(QKeySequence::Close) || a->shortcut() == QKeySequence("Ctrl+W"))
                a->setShortcut({});
}

// At most one settings window is opened this way: a second call brings the first to the front.
void MainFrame::OpenSettingsWindow() {
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        if (child && child->mode() == ChildFrame::kSettingsWindow) {
            mdi_->setActiveSubWindow(child);
            return;
        }
    }
    auto* child = new ChildFrame(ChildFrame::kSettingsWindow, this);
    AddChildWindow(child);
    child->show();
    mdi_->setActiveSubWindow(child);
}

// For use before a drive's records are replaced. The drive's own window stays open, as its kind is
// ordered before kNodeRepository; RefreshNodeWindows can fill it again. Windows of other drives
// are not touched. subWindowList returns a copy, so closing inside the loop does not disturb it.
void MainFrame::CloseWindowsOfDrive(int position) {
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        // Windows below the drive show records the re-scan replaces.
        if (child && child->mode() == ChildFrame::kNodeWindow && child->kind() >= kNodeRepository &&
            child->node().drive == position)
            child->close();
    }
}

void MainFrame::ShowWindowsList() {
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Windows"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setAccessibleName(tr("Open windows"));
    // This list and the list widget are kept row for row alike, so that a row number serves as
    // index into both.
    auto windows = mdi_->subWindowList();
    for (QMdiSubWindow* w : windows) list->addItem(w->windowTitle());
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* activate = buttons->addButton(tr("Activate"), QDialogButtonBox::AcceptRole);
    QPushButton* closeWindow = buttons->addButton(tr("Close Window"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The handlers take the local variables by reference, which works because exec() below keeps
    // this function running for as long as the dialog can send signals.
    connect(activate, &QPushButton::clicked, &dialog, [&] {
        int row = list->currentRow();
        if (row >= 0 && row < windows.size()) mdi_->setActiveSubWindow(windows[row]);
        dialog.accept();
    });
    // Leaves the dialog open, so several windows can be closed in turn. With no row selected
    // currentRow is −1 and nothing happens.
    connect(closeWindow, &QPushButton::clicked, &dialog, [&] {
        int row = list->currentRow();
        if (row < 0 || row >= windows.size()) return;
        windows[row]->close();
        // Both lists lose the same row: after closing row 1 of three, the former row 2 is row 1 in
        // each. takeItem hands the item to the caller, hence the delete.
        windows.removeAt(row);
        delete list->takeItem(row);
    });
    dialog.exec();
}

// Lists and opens the drives anew and carries over what scan results it can. ConfirmRefresh should
// have been asked first, since results that cannot be carried over are gone when the old table is
// destroyed at the end.
void MainFrame::RefreshStorages() {
    Application* app = Application::Instance();
    // A reference to the application's own pointer, so the assignment below replaces the table
    // everywhere it is read through the application.
    std::unique_ptr<StorageTable>& table = app->storageTable;
    // A new table: scan results pass from the old records to the new, and the old
    // one tells which drives are gone.
    std::unique_ptr<StorageTable> old = std::move(table);
    // Made right after the move, which leaves the pointer null; other code reads the table without
    // a check. A negative setting counts as 0.
    table = std::make_unique<StorageTable>(std::max(0, app->settings.maxOpenedStorages));
    // Every drive record is replaced: windows showing them would show stale records.
    for (QMdiSubWindow* w : mdi_->subWindowList()) {
        auto* child = qobject_cast<ChildFrame*>(w);
        if (child && child->mode() == ChildFrame::kNodeWindow && child->kind() >= kNodeHardDrive) child->close();
    }
    // Must be taken before the listing is forgotten. The two path lists let a rescue map follow
    // its drive: one at position 1 before and 2 afterwards keeps its map under the new number.
    const std::vector<std::string> before = CurrentDrivePaths();
    ForgetDriveListing();  // the drives are numbered anew, in the machine's order
    // Each drive's rescue map read again (ddrescue may have added to it since), under
    // the drive's new number, before anything reads the drives.
    std::vector<std::string> notes;
    // An empty answer means success. A failure is only reported, and the refresh goes on.
    if (std::string why = RereadRescueMaps(before, CurrentDrivePaths(), &notes); !why.empty())
        Say(this, tr("A rescue map cannot be used: %1").arg(Shown(why)));
    // Fills the new table, which the next call needs: results can pass only to records that are
    // already there. The tree is built after both, so its items show the carried-over repositories
    // too.
    tree_->OpenDrives();
    CarryOverScanResults(*old, *table);
    tree_->BuildStorageTree();
    // Needs the old table still alive, to name the drives it had and the new one lacks.
    ShowDriveNotice(DrivesGone(*old, *table));
    tree_->AttachNames();  // the database may have come or gone with a drive
}

// Returns true without asking when nothing would be lost. It changes nothing itself, so a "No"
// leaves table, tree and windows as they were.
bool MainFrame::ConfirmRefresh() {
    const std::vector<std::string> lost = ResultsARefreshLoses(*Application::Instance()->storageTable);
    if (lost.empty()) return true;
    QString list;
    for (const auto& line : lost) list += "\n  " + QString::fromStdString(SafeText(line));
    QMessageBox box(QMessageBox::Warning, kApplicationCaption,
                    tr("Refresh lists the drives anew. These scan results cannot be carried over (the drive has no "
                       "GPT disk GUID to be found again by) and would be lost:%1\n\nRefresh anyway?")
                        .arg(list),
                    QMessageBox::Yes | QMessageBox::No, this);
    // The list holds names that come from the drives; plain text stops Qt from reading them as
    // markup.
    box.setTextFormat(Qt::PlainText);
    // Enter or a hasty key press keeps the scan results.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Puts the open failures and the vanished drives into the yellow box above the tree, and hides the
// box when there is nothing to tell. Call it after OpenDrives, whose failures it reads.
void MainFrame::ShowDriveNotice(const std::vector<std::string>& gone) {
    const QString text = QString::fromStdString(DriveOpenNotice(tree_->openFailures(), gone));
    driveNotice_->setText(text);
    driveNotice_->setAccessibleName(text);
    driveNotice_->setVisible(!text.isEmpty());
    // The hint depends on the same failures: with no drive open it points to this notice.
    UpdateCommands();
}

// Only ever narrows the pane; growing the window leaves its width alone. At 800 wide the limit is
// 800 × 45 / 100 = 360. At 500 it would be 225, so the pane's minimum of 240 wins. The test of
// pane_ is for a resize while there is no pane.
void MainFrame::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // A window made small (an 800×600 screen) gives the pages at least 55% of its width.
    if (pane_ && pane_->width() > width() * 45 / 100)
        resizeDocks({pane_}, {std::max(pane_->minimumWidth(), width() * 45 / 100)}, Qt::Horizontal);
}

// Asks up to two questions, about mounts and then about running exports, and a "No" to either
// keeps the window open. With neither present it closes without asking.
void MainFrame::closeEvent(QCloseEvent* event) {
    if (int mounted = exports_->MountedCount(); mounted > 0) {
        QMessageBox box(QMessageBox::Question, kApplicationCaption,
                        tr("%n mount(s) are still in place. Unmount and quit?", "", mounted),
                        QMessageBox::Yes | QMessageBox::No, this);
        if (box.exec() != QMessageBox::Yes) {
            // Without ignore() the event would count as accepted and the window would close in
            // spite of the answer.
            event->ignore();
            return;
        }
        exports_->UnmountAll();
    }
    // Running exports are not stopped by quitting, so the question only informs;
    // ShowEarlierOutcomes reports them at the next start.
    if (int running = exports_->RunningCount(); running > 0) {
        QString text = tr("%n export(s) are still running. Quit anyway? They go on and finish on their own.", "",
                          running);
        // A Save All in several runs starts its next run from here: those would not start.
        if (int pending = exports_->PendingRunCount(); pending > 0)
            text = tr("%n export(s) are still running. Quit anyway? What runs now finishes on its own, but %1 more "
                      "run(s) of the VHD saver would never start: the disks they hold would not be saved.",
                      "", running)
                       .arg(pending);
        // With 2 exports running and 3 runs pending, %n becomes 2 and %1 becomes 3. "No" is the
        // default, so that Enter does not give up the pending runs.
        QMessageBox box(QMessageBox::Question, kApplicationCaption, text, QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    // Reached only once both questions are settled, so a refused quit never runs the application's
    // closing work.
    Application::Instance()->ExitInstance();
    event->accept();
}

}  // namespace corvanta::app
