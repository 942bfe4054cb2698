/*
 * Builds the windows inside the main frame, names them and decides whether one already shows a
 * given node. The mode given to the constructor fixes the content: a grid, or a picture above the
 * settings, while a files window stays empty until SetFilesPage() gives it a page. SetNode()
 * stores the kind and indices that Shows() and ShowsFiles() later compare, so a window matches its
 * node only after that call.
 */
#include "app/child_frame.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <algorithm>

#include "app/application.h"
#include "app/files_page.h"
#include "app/image_view.h"
#include "app/main_frame.h"
#include "app/settings_grid.h"

namespace corvanta::app {

QString NodeWindowTitle(int kind, const NodeRef& node) {
    // A drive goes by its number, as the tree labels it, not by its place in the table.
    NodeRef n = node;
    const StorageTable* table = Application::Instance() ? Application::Instance()->storageTable.get() : nullptr;
    // An entry in table position 2 whose drive number is 5 is titled "Hard Drive 05". A position
    // outside the table is left as it is, and a local drive's number is not looked up.
    if (kind != kNodeLocalDrive && table && n.drive >= 0 && n.drive < table->driveCount && n.drive < table->Capacity())
        n.drive = int32_t((*table)[n.drive].driveNumber);
    switch (kind) {
        case kNodeLocalDrive: return QString::asprintf("Local Drive %02d", n.drive);
        case kNodeHardDrive: return QString::asprintf("Hard Drive %02d", n.drive);
        case kNodeRepository: return QString::asprintf("Drive%02d/SR%02d", n.drive, n.repository);
        case kNodeVhd: return QString::asprintf("Drive%02d/SR%02d/VHD%03d", n.drive, n.repository, n.vhd);
        case kNodePartition:
            return QString::asprintf("Drive%02d/SR%02d/VHD%03d/Partition%02d", n.drive, n.repository, n.vhd,
                                     n.partition);
        case kNodeGuestVolume:
            // A negative partition marks a volume that lies in no partition, so that part of the
            // path is left out.
            return n.partition < 0 ? QString::asprintf("Drive%02d/SR%02d/VHD%03d/Volume%03d", n.drive, n.repository,
                                                       n.vhd, n.volume)
                                   : QString::asprintf("Drive%02d/SR%02d/VHD%03d/Partition%02d/Volume%03d", n.drive,
                                                       n.repository, n.vhd, n.partition, n.volume);
        default: return "Corvanta";
    }
}

ChildFrame::ChildFrame(Mode mode, MainFrame* frame, QWidget* parent)
    : QMdiSubWindow(parent), frame_(frame), mode_(mode) {
    setAttribute(Qt::WA_DeleteOnClose);
    if (mode == kNodeWindow) {
        grid_ = new HardDriveInfoList(this);
        setWidget(grid_);
        setFocusProxy(grid_->tree());
        grid_->tree()->installEventFilter(this);
    } else if (mode == kSettingsWindow) {
        splitter_ = new QSplitter(Qt::Vertical, this);
        splitter_->addWidget(new ImageView(splitter_));
        settings_ = new SettingsGrid(frame, splitter_);
        splitter_->addWidget(settings_);
        setWidget(splitter_);
        setFocusProxy(splitter_);
        setWindowTitle("Settings/About");
    }
}

void ChildFrame::SetNode(int kind, const NodeRef& node) {
    kind_ = kind;
    node_ = node;
    setWindowTitle(NodeWindowTitle(kind, node) + (mode_ == kFilesWindow ? tr(" Files") : QString()));
}

void ChildFrame::SetFilesPage(FilesPage* page) {
    files_ = page;
    setWidget(page);
    setFocusProxy(page);
}

namespace {
bool SameNode(int kind, const NodeRef& a, const NodeRef& b) {
    // How many indices, from the drive on, each kind compares. For kind 5 it is 3: drive,
    // repository and vhd must agree, while partition and volume may differ. A count of 0 makes two
    // nodes of that kind equal.
    static const int leading[] = {0, 1, 0, 1, 2, 3, 4, 5};
    int count = kind >= 0 && kind <= 7 ? leading[kind] : 0;
    const int32_t x[] = {a.drive, a.repository, a.vhd, a.partition, a.volume};
    const int32_t y[] = {b.drive, b.repository, b.vhd, b.partition, b.volume};
    for (int i = 0; i < count; ++i)
        if (x[i] != y[i]) return false;
    return true;
}
}  // namespace

bool ChildFrame::Shows(int kind, const NodeRef& n) const {
    return mode_ == kNodeWindow && kind == kind_ && SameNode(kind, node_, n);
}

bool ChildFrame::ShowsFiles(int kind, const NodeRef& n) const {
    return mode_ == kFilesWindow && kind == kind_ && SameNode(kind, node_, n);
}

bool ChildFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && frame_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // The key is consumed here, so the grid's tree does not also act on it.
            frame_->tree()->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return QMdiSubWindow::eventFilter(watched, event);
}

void ChildFrame::resizeEvent(QResizeEvent* event) {
    QMdiSubWindow::resizeEvent(event);
    if (!splitter_ || splitterPlaced_) return;
    splitterPlaced_ = true;
    // At first the picture takes 7/8 of the height (integer division) and the settings
    // the rest, but never so little that a settings row is hidden; afterwards the
    // splitter stays where the person drags it.
    int h = splitter_->height();
    // With a height of 800 the eighth is 800 - 700 = 100. If the settings ask for 160 they get 160
    // and the picture 640. Their wish counts only up to half the height, here 400.
    int settings = std::max(h - 7 * h / 8, std::min(h / 2, settings_->sizeHint().height()));
    splitter_->setSizes({h - settings, settings});
}

}  // namespace corvanta::app
