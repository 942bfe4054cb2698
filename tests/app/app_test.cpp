// The desktop program driven as a person drives it, off screen: clicks, menus,
// modal dialogs answered by timers, and what the windows then show.

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <cstring>
#include <filesystem>
#include <QMenu>
#include <QMenuBar>
#include <QListWidget>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QPushButton>
#include <QComboBox>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cmath>
#include <map>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "app/application.h"
#include "app/child_frame.h"
#include "app/exports_pane.h"
#include "app/node_commands.h"
#include "app/files_page.h"
#include "app/open_device_dialog.h"
#include "app/main_frame.h"
#include "app/scan_dialog.h"
#include "app/scan_option_dialog.h"
#include <QProgressBar>
#include "export/export_plan.h"
#include "export/export_record.h"
#include "app/settings_grid.h"
#include "pages/information_pages.h"
#include "tree/labels.h"
#include "tree/node_resolution.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "storage/rescue_maps.h"
#include "testkit/disk_builder.h"
#include "testkit/forwarding_drive.h"
#include "testkit/md_members.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::app;

extern std::string demoPath;

namespace {

// Answers the next modal widget of type W (polling, as a person waits for it). The
// watch, while it still waits: a caller that expects no such widget stops it.
template <typename W>
QPointer<QTimer> WhenModal(std::function<void(W*)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(w);
        }
    });
    timer->start();
    return timer;
}

// Answers the next popup menu (a context menu runs its own loop until it closes).
void WhenMenu(std::function<void(QMenu*)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            timer->stop();
            timer->deleteLater();
            answer(menu);
        }
    });
    timer->start();
}

// Relative luminance and contrast ratio, as the accessibility guidelines define them.
double Luminance(QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(QColor a, QColor b) {
    double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
// The strongest contrast of any pixel of `area` against the ground of its own row,
// read at `groundX` (bars are vertical gradients): text or a picture on that ground.
double StrongestContrast(const QImage& image, QRect area, int groundX) {
    double best = 1;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QColor ground(image.pixel(groundX, y));
        for (int x = area.left(); x <= area.right(); ++x) best = std::max(best, Contrast(QColor(image.pixel(x, y)), ground));
    }
    return best;
}
// The colour most pixels of the image have.
QColor CommonColour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
}

// A drive that takes its time, so that a scan can be cancelled while it runs.
class SlowDrive : public corvanta::testkit::ForwardingDrive {
public:
    using ForwardingDrive::ForwardingDrive;
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return ForwardingDrive::ReadAt(offset, out);
    }
    // A slow disk, not a sparse file: every sector is read.
    uint64_t NextData(uint64_t offset) override { return offset; }
};

}  // namespace

class DesktopProgram : public QObject {
    Q_OBJECT

    MainFrame* frame() { return Application::Instance()->mainFrame(); }
    HardDrivesTree* tree() { return frame()->tree(); }
    QTreeWidgetItem* ItemByLabel(const QString& start) {
        auto found = tree()->findItems(start, Qt::MatchStartsWith | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    void Click(QTreeWidgetItem* item) {
        QVERIFY(item);
        tree()->scrollToItem(item);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualItemRect(item).center());
    }
    // Runs a scan from the Hard Drive menu; answers the options dialog with `options`
    // and returns the result message's text.
    QString ScanFromMenu(int command, std::function<void(ScanOptionDialog*)> options,
                         std::function<void(ScanDialog*)> during = {}, const QString& drive = "Hard Drive 00") {
        Click(ItemByLabel(drive));
        QString message;
        question_.clear();
        // A scan that finds fewer repositories than before asks first: answered
        // with `replaceEarlier_`, and then (when replaced) the result comes.
        std::function<void()> answerResult = [this, &message, &answerResult] {
            WhenModal<QMessageBox>([this, &message, &answerResult](QMessageBox* box) {
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() != (replaceEarlier_ ? "Replace" : "Keep Earlier Results")) continue;
                    question_ = box->text();
                    if (replaceEarlier_) answerResult();
                    b->click();
                    return;
                }
                message = box->text();
                box->accept();
            });
        };
        WhenModal<ScanOptionDialog>([options, during, answerResult](ScanOptionDialog* d) {
            options(d);
            // The scan dialog ends as soon as its scan has: a quick one may be gone
            // before anyone looks at it, so only a test that acts during the scan waits for it.
            if (!during) {
                answerResult();
                return;
            }
            WhenModal<ScanDialog>([during, answerResult](ScanDialog* s) {
                during(s);
                answerResult();
            });
        });
        frame()->action(command)->trigger();
        return message;
    }

    // Open Device with an image and its rescue map; the message it showed, if any.
    QString OpenDeviceWithMap(const std::string& image, const std::string& map) {
        QString message;
        QPointer<QTimer> boxWatch;
        WhenModal<OpenDeviceDialog>([&](OpenDeviceDialog* d) {
            d->pathField()->setText(QString::fromStdString(image));
            d->mapField()->setText(QString::fromStdString(map));
            boxWatch = WhenModal<QMessageBox>([&message](QMessageBox* box) {
                message = box->text();
                box->accept();
            });
            d->accept();
        });
        frame()->action(423)->trigger();
        // No message came: its watch must not answer a later one (nor write here).
        if (boxWatch) {
            boxWatch->stop();
            delete boxWatch;
        }
        return message;
    }

    QString question_;            // the last scan's question about earlier results
    bool replaceEarlier_ = true;  // its answer

private slots:
    void WindowsPerNodeAndTitles() {
        // Before anything is scanned and with nothing selected, the program says what
        // to do, and each disabled command why it waits.
        tree()->setCurrentItem(nullptr);
        frame()->UpdateCommands();
        QLabel* hint = nullptr;
        for (auto* label : frame()->statusBar()->findChildren<QLabel*>())
            if (label->objectName() == "hint") hint = label;
        QVERIFY(hint);
        QCOMPARE(hint->text(), QString("Select a drive, then Quick Scan"));
        QCOMPARE(frame()->action(2010)->toolTip(), QString("Quick Scan: select a hard drive in the tree first"));
        QVERIFY(frame()->action(2018)->toolTip().endsWith("select a VHD first"));
        tree()->setCurrentItem(ItemByLabel("Hard Drive 00"));
        frame()->UpdateCommands();
        QCOMPARE(frame()->action(2010)->toolTip(), QString("Quick Scan"));
        QVERIFY(hint->text().startsWith("Quick Scan finds"));
        // The settings window opens at start-up.
        ChildFrame* settings = frame()->ActiveChild();
        QVERIFY(settings && settings->mode() == ChildFrame::kSettingsWindow);
        QCOMPARE(settings->windowTitle(), QString("Settings/About"));
        Click(ItemByLabel("Hard Drive 00"));
        QCOMPARE(frame()->ActiveChild()->windowTitle(), QString("Hard Drive 00"));
        int windows = frame()->mdiArea()->subWindowList().size();
        Click(ItemByLabel("Connected Storages"));
        QCOMPARE(frame()->ActiveChild(), settings);  // the settings window again, not a second one
        Click(ItemByLabel("Hard Drive 00"));
        QCOMPARE(frame()->mdiArea()->subWindowList().size(), windows);  // one window per node
        // Ctrl+W closes the active window: one binding, not an ambiguous pair.
        Click(ItemByLabel("Hard Drive 00"));
        ChildFrame* drive = frame()->ActiveChild();
        QVERIFY(drive && drive->windowTitle() == "Hard Drive 00");
        int before = frame()->mdiArea()->subWindowList().size();
        QApplication::setActiveWindow(frame());
        drive->setFocus();
        QTest::keyClick(drive, Qt::Key_W, Qt::ControlModifier);
        QTRY_COMPARE(frame()->mdiArea()->subWindowList().size(), before - 1);
        // Tab leaves a node window for the tree.
        Click(ItemByLabel("Hard Drive 00"));
        ChildFrame* page = frame()->ActiveChild();
        page->grid()->tree()->setFocus();
        QTest::keyClick(page->grid()->tree(), Qt::Key_Tab);
        QVERIFY(tree()->hasFocus());
        page->grid()->tree()->setFocus();
        QTest::keyClick(page->grid()->tree(), Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(tree()->hasFocus());
        // The windows list from the keyboard (Ctrl+Shift+W, and the Window menu): a
        // window chosen there is activated.
        QAction* windowsList = frame()->action(131);
        QCOMPARE(windowsList->shortcut(), QKeySequence("Ctrl+Shift+W"));
        bool inMenu = false;
        for (QAction* menu : frame()->menuBar()->actions())
            if (menu->text() == "&Window") inMenu = menu->menu()->actions().contains(windowsList);
        QVERIFY(inMenu);
        QStringList listed;
        WhenModal<QDialog>([&listed](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
            list->setCurrentRow(0);
            for (auto* b : d->findChildren<QPushButton*>())
                if (b->text() == "Activate") b->click();
        });
        QTest::keyClick(frame(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(listed.contains("Hard Drive 00"));
        QCOMPARE(frame()->mdiArea()->activeSubWindow()->windowTitle(), listed.front());
        QCOMPARE(NodeWindowTitle(kNodePartition, NodeRef{1, 0, 2, 3}), QString("Drive01/SR00/VHD002/Partition03"));
        QCOMPARE(NodeWindowTitle(kNodeRepository, NodeRef{0, 1, 0, 0}), QString("Drive00/SR01"));
    }

    void QuickScanThroughTheDialogs() {
        // The scan's results go into the tree in one insertion, not one per item.
        int insertions = 0;
        auto counter = connect(tree()->model(), &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
        QString message = ScanFromMenu(2010, [](ScanOptionDialog* d) { d->accept(); });
        disconnect(counter);
        QCOMPARE(insertions, 1);
        // The demo disk's LVM and EXT repositories.
        QCOMPARE(message, QString("Scan Hard Drive Successfull: 2 Xen Storage Repositories found"));
        QTreeWidgetItem* vhd = ItemByLabel("VHD 001");
        QVERIFY(vhd);
        // The host's names, from the metadata volume and the database, with no code of the window's own.
        QCOMPARE(vhd->text(0), QString("VHD 001 (Differencing, 12.00 MBs) web01 disk 0 [VM web 01]"));
        QCOMPARE(vhd->toolTip(0), vhd->text(0));  // whole, where the pane is narrower than the label
        QCOMPARE(ItemByLabel("VHD 000")->text(0), QString("VHD 000 (Dynamic, 12.00 MBs) base copy (hidden)"));
        QCOMPARE(ItemByLabel("SR 000")->text(0), QString("SR 000 (LVM 64.00 MBs) Local storage"));
        // A VHD's window shows the core's page, row for row.
        Click(vhd);
        ChildFrame* window = frame()->ActiveChild();
        QCOMPARE(window->windowTitle(), QString("Drive00/SR00/VHD001"));
        const StorageTable& table = *Application::Instance()->storageTable;
        QVERIFY2(ResolveNode(table, kNodeVhd, NodeRef{0, 0, 1, 0}).ok,
                 ResolveNode(table, kNodeVhd, NodeRef{0, 0, 1, 0}).why.c_str());
        PropertyGrid expected;
        expected.ShowPage(FillVhdPage(*Application::Instance()->storageTable, NodeRef{0, 0, 1, 0}));
        QCOMPARE(window->grid()->RowTexts(), expected.RowTexts());
        for (const char* row : {"Type\tDifferencing (0x04)", "Label\tweb01 disk 0", "VM\tweb 01", "Hidden\tno"})
            QVERIFY2(window->grid()->RowTexts().contains(row), qPrintable(window->grid()->RowTexts().join("|")));
    }

    void EnableRulesFollowTheSelection() {
        struct Case {
            const char* label;
            bool scans, exports;
        } cases[] = {{"Hard Drive 00", true, false}, {"SR 000", false, false}, {"VHD 000", false, true},
                     {"Connected Storages", false, false}};
        for (const auto& c : cases) {
            tree()->setCurrentItem(ItemByLabel(c.label));
            frame()->UpdateCommands();
            QCOMPARE(frame()->action(2010)->isEnabled(), c.scans);
            QCOMPARE(frame()->action(2011)->isEnabled(), c.scans);
            QCOMPARE(frame()->action(2018)->isEnabled(), c.exports);
        }
        tree()->setCurrentItem(ItemByLabel("SR 000"));
        frame()->UpdateCommands();
        QVERIFY(frame()->action(2014)->isEnabled() && frame()->action(2015)->isEnabled());
        tree()->setCurrentItem(nullptr);
        frame()->UpdateCommands();
        for (int id : {2010, 2011, 2014, 2015, 2018, 2019}) QVERIFY(!frame()->action(id)->isEnabled());
    }

    void ExportFromTheTreeEqualsTheCommandLines() {
        QVERIFY(ItemByLabel("VHD 001"));
        corvanta::testkit::TempDir out;
        tree()->setCurrentItem(ItemByLabel("VHD 001"));
        // The chooser says what it is for and offers a new folder.
        QString chooserTitle, newFolder;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            chooserTitle = d->windowTitle();
            if (auto* make = d->findChild<QToolButton*>("newFolderButton"); make && make->isVisible())
                newFolder = make->text();
            d->setDirectory(QString::fromStdString(out.path()));
            static_cast<QDialog*>(d)->accept();
        });
        frame()->action(2019)->trigger();  // Save as Disk Image
        QCOMPARE(chooserTitle, QString("Save VHD 001 web01 disk 0 as a disk image into \u2014 Please choose a folder."));
        QCOMPARE(newFolder, QString("New Folder"));
        ExportsPane* pane = frame()->exports();
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(pane->RowCount() == 1 && pane->Row(0)->state() == "finished", 30000);
        // The row says what went where; the command line is its tooltip.
        QCOMPARE(pane->Row(0)->title(), QString("VHD 001 web01 disk 0 \u2192 %1/VHD001.img and its parent's file")
                                            .arg(QString::fromStdString(out.path())));
        QVERIFY(pane->Row(0)->toolTip().startsWith("Quorrel.exe 1 VHD001.img "));
        QCOMPARE(pane->Row(0)->progress()->value(), 100);
        QCOMPARE(pane->Row(0)->progress()->accessibleName(), "Progress of " + pane->Row(0)->title());
        QVERIFY(pane->Row(0)->button("Open Folder"));
        // Reached with Tab: it is in the window's focus chain and takes focus by Tab.
        QWidget* open = pane->Row(0)->button("Open Folder");
        QVERIFY(open->focusPolicy() & Qt::TabFocus);
        bool inChain = false;
        QWidget* w = frame();
        for (int i = 0; i < 500 && !inChain; ++i) inChain = (w = w->nextInFocusChain()) == open;
        QVERIFY(inChain);
        // The same node exported by the command-line program.
        corvanta::testkit::TempDir cli;
        auto r = corvanta::testkit::RunCommand({corvanta::testkit::Binary("corvanta-cli"), "--drive", demoPath,
                                                "export", "img", "0/0/1", "--to", cli.path()});
        QCOMPARE(r.status, 0);
        QVERIFY(corvanta::testkit::ReadAll(out.File("VHD001.img")) == corvanta::testkit::ReadAll(cli.File("VHD001.img")));
        QVERIFY(corvanta::testkit::ReadAll(out.File("VHD000.img")) == corvanta::testkit::ReadAll(cli.File("VHD000.img")));

        // An existing output is asked about; "No" starts nothing. The chooser opens
        // in the folder chosen last.
        QString openedIn;
        WhenModal<QFileDialog>([&](QFileDialog* d) {
            openedIn = d->directory().absolutePath();
            static_cast<QDialog*>(d)->accept();
        });
        QString question;
        WhenModal<QMessageBox>([&question](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        });
        frame()->action(2019)->trigger();
        QCOMPARE(openedIn, QString::fromStdString(out.path()));
        QVERIFY2(question.contains("Do you want to replace them?"), qPrintable(question));
        // The question's own line breaks are its own, not disk text to be filtered.
        QVERIFY2(question.contains("already:\n") && question.contains("\n\nDo you"), qPrintable(question));
        QVERIFY2(!question.contains("?Do") && !question.contains(":?"), qPrintable(question));
        QCOMPARE(pane->RowCount(), 1);
    }

    // Save All of a second repository into the folder of the first's: the question
    // names the files that hold other disks (by the unique id inside each), warns, and
    // "No" leaves a row saying that nothing was saved.
    void SaveAllIntoAFolderOfAnotherRepositorysFiles() {
        corvanta::testkit::TempDir out;
        ExportsPane* pane = frame()->exports();
        const int rows = pane->RowCount();
        // The folder already holds the first repository's files; its VHD001.vhd is now
        // another disk's (app01's, saved under that name).
        auto r = corvanta::testkit::RunCommand({corvanta::testkit::Binary("corvanta-cli"), "--drive", demoPath, "export",
                                                "all", "0/0", "--to", out.path()});
        QCOMPARE(r.status, 0);
        std::filesystem::rename(out.File("VHD002.vhd"), out.File("VHD001.vhd"));

        tree()->setCurrentItem(ItemByLabel("SR 001"));
        WhenModal<QFileDialog>([&out](QFileDialog* d) {
            d->setDirectory(QString::fromStdString(out.path()));
            static_cast<QDialog*>(d)->accept();
        });
        QString question;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            question = box->text();
            icon = box->icon();
            byDefault = box->standardButton(box->defaultButton());
            box->button(QMessageBox::No)->click();
        });
        const int notices = pane->NoticeCount();
        frame()->action(2014)->trigger();
        QCOMPARE(icon, QMessageBox::Warning);
        QVERIFY2(byDefault == QMessageBox::No, qPrintable(question));
        QVERIFY2(question.contains(QString::fromStdString(out.File("VHD000.vhd")) + ": VHD 000 base copy itself, saved before"),
                 qPrintable(question));
        QVERIFY2(question.contains(QString::fromStdString(out.File("VHD001.vhd")) + ": another disk (unique id ") &&
                     question.contains("not VHD 001 db01 disk 0"),
                 qPrintable(question));
        QVERIFY2(question.contains("1 of them hold other disks"), qPrintable(question));
        QCOMPARE(pane->RowCount(), rows);
        QCOMPARE(pane->NoticeCount(), notices + 1);
        QVERIFY2(pane->Notice(notices)->state().startsWith("nothing was saved"), qPrintable(pane->Notice(notices)->state()));
    }

    void ContextMenusPerNodeKind() {
        struct Case {
            const char* label;
            QStringList items;
        } cases[] = {
            {"My Computer", {"Open", "Open Storages", "Refresh Storages", "Settings"}},
            {"Connected Storages", {"Open", "Open Storages", "Refresh Storages", "Settings"}},
            {"Hard Drive 00", {"Open", "Quick Scan", "Full Scan", "Settings"}},
            {"SR 000", {"Open", "Save All VHDs", "Save Raw Partition", "Mount...", "Settings"}},
            {"VHD 000", {"Open", "Save as VHD", "Save as Disk Image", "Save as QCOW2...", "Save as VMDK...",
                         "Save as VHDX...", "Mount...", "Settings"}},
            {"Partition 000", {"Open", "Files", "Settings"}},
        };
        for (const auto& c : cases) {
            QTreeWidgetItem* item = ItemByLabel(c.label);
            QVERIFY2(item, c.label);
            tree()->scrollToItem(item);
            QPoint at = tree()->visualItemRect(item).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
            QStringList texts;
            bool shown = false;
            WhenMenu([&](QMenu* menu) {
                shown = true;
                for (QAction* a : menu->actions()) texts << a->text();
                menu->close();
            });
            QApplication::sendEvent(tree()->viewport(), &event);
            QVERIFY2(shown, c.label);
            QCOMPARE(texts, c.items);
        }
        // From the keyboard: Shift+F10 opens the node's menu with its first command
        // highlighted; Enter opens the node's page, the keyboard staying in the tree.
        tree()->setCurrentItem(ItemByLabel("SR 000"));
        tree()->setFocus();
        QString active;
        WhenMenu([&](QMenu* menu) {
            if (menu->activeAction()) active = menu->activeAction()->text();
            menu->close();
        });
        QTest::keyClick(tree(), Qt::Key_F10, Qt::ShiftModifier);
        QCOMPARE(active, QString("Open"));
        for (QMdiSubWindow* w : frame()->mdiArea()->subWindowList())
            if (w->windowTitle() == "Drive00/SR00") w->close();
        QTest::keyClick(tree(), Qt::Key_Return);
        QVERIFY(frame()->ActiveChild());
        QCOMPARE(frame()->ActiveChild()->windowTitle(), QString("Drive00/SR00"));
        QVERIFY(tree()->hasFocus() || !QApplication::focusWidget());
        // No item under the pointer: no menu (the tree folded, so its foot is empty).
        tree()->collapseAll();
        QPoint empty(5, tree()->viewport()->height() - 2);
        QContextMenuEvent nowhere(QContextMenuEvent::Mouse, empty, tree()->viewport()->mapToGlobal(empty));
        QApplication::sendEvent(tree()->viewport(), &nowhere);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // A context menu left with Esc gives the selection back: the page shown and the
    // node the toolbar's commands act on stay one and the same.
    void EscOnAContextMenuKeepsTheSelection() {
        QTreeWidgetItem* shown = ItemByLabel("VHD 002");
        QTreeWidgetItem* other = ItemByLabel("VHD 001");
        QVERIFY(shown && other);
        tree()->setCurrentItem(shown);
        const int k = tree()->IdentifySelection();
        frame()->OpenNodeWindow(tree()->node(), k);
        const QString page = frame()->ActiveChild()->windowTitle();
        tree()->scrollToItem(other);
        QPoint at = tree()->visualItemRect(other).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree()->viewport()->mapToGlobal(at));
        WhenMenu([](QMenu* menu) { QTest::keyClick(menu, Qt::Key_Escape); });
        QApplication::sendEvent(tree()->viewport(), &event);
        QCOMPARE(tree()->currentItem(), shown);
        QCOMPARE(frame()->ActiveChild()->windowTitle(), page);
        QCOMPARE(tree()->node().vhd, 2);  // what Save as VHD saves
    }

    void ExportsPaneShowsFinishedAndFailed() {
        ExportsPane* pane = frame()->exports();
        int before = pane->RowCount();
        auto exportTo = [&](const QString& folder, bool replaces) {
            tree()->setCurrentItem(ItemByLabel("VHD 000"));
            WhenModal<QFileDialog>([folder, replaces](QFileDialog* d) {
                d->setDirectory(folder);
                static_cast<QDialog*>(d)->accept();
                if (replaces) WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
            });
            frame()->action(2018)->trigger();
        };
        // A data sector of VHD 000 unreadable: finished, and says how many zeros.
        corvanta::testkit::TempDir out;
        setenv("CORVANTA_FAIL_SECTORS", "0:12300", 1);
        exportTo(QString::fromStdString(out.path()), false);
        unsetenv("CORVANTA_FAIL_SECTORS");
        // Its file takes its name when complete; only then is it there to be replaced.
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
        // The sibling cannot open the drive (its map names a file that is not there):
        // failed, with the sibling's own summary.
        setenv("CORVANTA_DRIVE_0", "/nonexistent/drive.img", 1);
        exportTo(QString::fromStdString(out.path()), true);
        setenv("CORVANTA_DRIVE_0", demoPath.c_str(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RowCount(), before + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
        QCOMPARE(pane->Row(before)->state(), QString("finished, 1 unreadable sectors written as zeros"));
        // Failed in the sibling's own words, not its count of files, with no program's
        // name; the row looks failed (its colours, an icon, no empty bar), says what to
        // do and offers to retry into another folder.
        ExportRow* failed = pane->Row(before + 1);
        QVERIFY2(failed->state().startsWith("Failed: cannot open drive 0: /nonexistent/drive.img "),
                 qPrintable(failed->state()));
        QVERIFY(!failed->button("Open Folder"));
        QVERIFY(failed->failed());
        QVERIFY(!failed->progress()->isVisible());
        QVERIFY(failed->findChild<QLabel*>("failedIcon")->isVisible());
        QVERIFY2(failed->advice().startsWith("What to do: the source drive could not be opened"),
                 qPrintable(failed->advice()));
        QVERIFY(failed->button("Retry Into Another Folder..."));
        QVERIFY(!pane->Row(before)->failed());
        for (int i = 0; i < pane->RowCount(); ++i)
            for (const QString& text : {pane->Row(i)->state(), pane->Row(i)->summary()})
                QVERIFY2(!text.contains("quorrel:") && !text.contains("corvanta-cli:") && !text.contains("stennix:"),
                         qPrintable(text));
        // The row's background is plainly other than a finished row's.
        const QImage failedLook = failed->grab().toImage(), finishedLook = pane->Row(before)->grab().toImage();
        const QColor a(failedLook.pixel(failedLook.width() - 4, failedLook.height() - 4));
        const QColor b(finishedLook.pixel(finishedLook.width() - 4, finishedLook.height() - 4));
        QVERIFY2(a.red() - a.green() > 10 && std::abs(b.red() - b.green()) < 10, qPrintable(a.name() + " " + b.name()));
        // Retry asks for another folder and runs the same export there.
        corvanta::testkit::TempDir again;
        WhenModal<QFileDialog>([&again](QFileDialog* d) {
            d->setDirectory(QString::fromStdString(again.path()));
            static_cast<QDialog*>(d)->accept();
        });
        failed->button("Retry Into Another Folder...")->click();
        QTRY_COMPARE_WITH_TIMEOUT(pane->RowCount(), before + 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
        QCOMPARE(pane->Row(before + 2)->state(), QString("finished"));
        QVERIFY(QFileInfo::exists(QString::fromStdString(again.File("VHD000.vhd"))));
        // Two runs of the saver shown as one export: one row, its progress and
        // summary over both, Open Folder at the end.
        {
            corvanta::testkit::TempDir two;
            const HardDriveInfo& drive = (*Application::Instance()->storageTable)[0];
            ExportPlan a = PlanExport(drive, 0, ExportKind::kVhd, 0, two.path());
            ExportPlan b = PlanExport(drive, 0, ExportKind::kVhd, 1, two.path());
            QVERIFY(a.ok && b.ok);
            std::string message;
            pane->Add(SiblingProcess::Start(Sibling::kVhdSaver, a.runs[0], &message), "both",
                      QString::fromStdString(a.runs[0] + "\n" + b.runs[0]), QString::fromStdString(two.path()),
                      Sibling::kVhdSaver, b.runs);
            ExportRow* row = pane->Row(pane->RowCount() - 1);
            // The second run is started by the program: quitting now would lose it (asked).
            QCOMPARE(pane->PendingRunCount(), 1);
            QVERIFY(row->state().startsWith("running (part 1 of 2)"));
            // Mid-way the summary of the part that ended says which part it was.
            QTRY_VERIFY_WITH_TIMEOUT(row->state() != "running (part 1 of 2)", 30000);
            if (row->state() == "running (part 2 of 2)")
                QVERIFY2(row->summary().startsWith("part 1 of 2: wrote "), qPrintable(row->summary()));
            QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
            QCOMPARE(pane->PendingRunCount(), 0);
            QCOMPARE(row->state(), QString("finished"));
            QCOMPARE(row->summary(), QString("wrote 3 of 3 files, in 2 runs of the VHD saver"));
            QCOMPARE(row->progress()->value(), 100);
            QVERIFY(row->button("Open Folder"));
            QVERIFY(QFileInfo::exists(QString::fromStdString(two.File("VHD001.vhd"))));
        }
        QCOMPARE(ExportStateText(0, "quorrel: wrote 1 of 1 files"), QString("finished"));
        SiblingReport full;
        TakeSiblingLine(full, "quorrel: /r/VHD001.vhd.partial: cannot write: No space left on device; /r/VHD001.vhd is "
                              "incomplete; what was written is kept as /r/VHD001.vhd.partial");
        QCOMPARE(ExportStateText(1, "quorrel: wrote 0 of 1 files", full),
                 QString("Failed: No space left on device (writing /r/VHD001.vhd); what was written is kept as "
                         "/r/VHD001.vhd.partial"));
        QCOMPARE(ExportStateText(2, ""), QString("Failed: the program was given a command line it could not read"));
        // A deleted disk's overwritten parts, in the disk's own terms, in the row.
        QCOMPARE(ExportStateText(3, "quorrel: wrote 1 of 1 files; VHD002.img: 4102 sectors read as zeros: virtual sectors "
                                    "12282-16383: overwritten since metadata version 8 by VHD-d0d0"),
                 QString("finished, VHD002.img: 4102 sectors read as zeros: virtual sectors 12282-16383: overwritten since "
                         "metadata version 8 by VHD-d0d0"));
        QCOMPARE(ExportStateText(130, "stennix: stopped by SIGTERM; /x/sr.prt is incomplete; what was written is kept as /x/sr.prt.partial"),
                 QString("stopped by SIGTERM; /x/sr.prt is incomplete; what was written is kept as /x/sr.prt.partial"));
        QCOMPARE(WithoutProgramNames("quorrel: wrote 2 of 2 files\ncorvanta-cli: wrote /x\nkeeps quorrel: inside"),
                 QString("wrote 2 of 2 files\nwrote /x\nkeeps quorrel: inside"));
        // What to do, by what went wrong.
        const struct {
            const char* reason;
            uint64_t needed, free;
            const char* advice;
        } advice[] = {
            {"No space left on device", 48u << 20, 2u << 20, "needs about 48 MB; 2.0 MB free on /media/x: free space or choose another folder"},
            {"No space left on device", 0, 0, "/media/x is full (0 bytes free): free space or choose another folder"},
            {"No space left on device", 0, 802816, "/media/x has too little room (784 KB free): free space or choose "
                                                   "another folder"},
            {"File too large", 0, 0, "the file system on /media/x cannot hold a file this large (FAT32 stops at 4 GB)"},
            {"Read-only file system", 0, 0, "/media/x is mounted read-only: choose another folder"},
            {"Permission denied", 0, 0, "you may not write there: choose a folder of your own"},
            {"refusing to write into /media/x: /media/x lies inside the source drive 1 (/media)", 0, 0,
             "that folder is on a drive being recovered, which is never written to: choose a folder on another disk"},
        };
        for (const auto& a : advice)
            QVERIFY2(FailureAdvice(a.reason, a.needed, a.free, "/media/x").startsWith(a.advice),
                     qPrintable(FailureAdvice(a.reason, a.needed, a.free, "/media/x")));
    }

    void MountAndConvertFromTheTree() {
        if (access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("no /dev/fuse here: FUSE mounts cannot be tested");
        ExportsPane* pane = frame()->exports();
        int before = pane->RowCount();
        corvanta::testkit::TempDir out;
        const QString folder = QString::fromStdString(out.path());
        auto chooseFolder = [folder] {
            WhenModal<QFileDialog>([folder](QFileDialog* d) {
                d->setDirectory(folder);
                static_cast<QDialog*>(d)->accept();
            });
        };
        // Mount... on a disk: "mounted at FOLDER", the disk's files there, Unmount ends it.
        tree()->setCurrentItem(ItemByLabel("VHD 001"));
        chooseFolder();
        frame()->commands()->MountSelection();
        QTRY_COMPARE_WITH_TIMEOUT(pane->MountedCount(), 1, 10000);
        ExportRow* row = pane->Row(before);
        QTRY_COMPARE_WITH_TIMEOUT(row->state(), QString("mounted at %1").arg(folder), 30000);
        QCOMPARE(QFileInfo(folder + "/disk.img").size(), qint64(12 << 20));
        QVERIFY(row->title().startsWith("Mount VHD 001"));
        QVERIFY(row->button("Open Folder"));
        QVERIFY(row->button("Unmount"));
        // The guest's files are a folder of the mount, and the row opens it.
        QVERIFY(row->button("Open Files"));
        QCOMPARE(pane->FilesFolder(before), folder + "/partition-000");
        QVERIFY(QFileInfo::exists(folder + "/partition-000/readme.txt"));
        row->button("Unmount")->click();
        QTRY_COMPARE_WITH_TIMEOUT(pane->MountedCount(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(row->state(), QString("unmounted"), 10000);
        QVERIFY(!QFileInfo::exists(folder + "/disk.img"));
        // Save as QCOW2...: qemu-img writes VHD001.qcow2 there, shown as any export.
        tree()->setCurrentItem(ItemByLabel("VHD 001"));
        chooseFolder();
        frame()->commands()->SaveConverted("qcow2");
        QTRY_COMPARE_WITH_TIMEOUT(pane->RowCount(), before + 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 60000);
        QCOMPARE(pane->Row(before + 1)->state(), QString("finished"));
        QCOMPARE(pane->Row(before + 1)->title(), QString("VHD 001 web01 disk 0 \u2192 %1/VHD001.qcow2").arg(folder));
        QVERIFY(QFileInfo::exists(folder + "/VHD001.qcow2"));
        // Plan Rescue... on a disk: the domain mapfile written there, its row finished.
        tree()->setCurrentItem(ItemByLabel("VHD 001"));
        chooseFolder();
        frame()->commands()->PlanRescue();
        QTRY_COMPARE_WITH_TIMEOUT(pane->RowCount(), before + 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 60000);
        QCOMPARE(pane->Row(before + 2)->state(), QString("finished"));
        QVERIFY(pane->Row(before + 2)->title().startsWith("Rescue plan of VHD 001"));
        QFile domain(folder + "/rescue-domain.map");
        QVERIFY(domain.open(QIODevice::ReadOnly));
        QVERIFY(domain.readAll().contains("+\n"));
    }

    void FilesPageListsNavigatesAndCopies() {
        QTreeWidgetItem* disk = ItemByLabel("VHD 001");
        QVERIFY(disk && disk->childCount() > 0);
        tree()->setCurrentItem(disk->child(0));
        frame()->commands()->OpenFiles();
        auto* child = qobject_cast<ChildFrame*>(frame()->mdiArea()->activeSubWindow());
        QVERIFY(child && child->filesPage());
        QCOMPARE(child->windowTitle(), QString("Drive00/SR00/VHD001/Partition00 Files"));
        FilesPage* page = child->filesPage();
        auto names = [page] {
            QStringList n;
            for (int i = 0; i < page->list()->topLevelItemCount(); ++i) n << page->list()->topLevelItem(i)->text(0);
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), 20000);
        QCOMPARE(names(), QStringList({"lost+found", "readme.txt"}));  // folders first
        QVERIFY2(page->status()->text().contains("ext4 \"corvanta-demo\""), qPrintable(page->status()->text()));
        QCOMPARE(page->list()->accessibleName(), QString("Files of VHD 001 web01 disk 0 Partition 000"));
        // Enter opens a folder, Backspace goes up, as a person uses the keyboard.
        page->list()->setFocus();
        page->list()->setCurrentItem(page->list()->topLevelItem(0));
        QTest::keyClick(page->list(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(page->path(), QString("/lost+found"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), 20000);
        QCOMPARE(page->pathBar()->text(), QString("/lost+found"));
        QTest::keyClick(page->list(), Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(page->path(), QString("/"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), 20000);
        // A path that is not there: said, and the folder shown stays.
        page->pathBar()->setText("/not-there");
        QTest::keyClick(page->pathBar(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy(), 20000);
        QVERIFY2(page->status()->text().startsWith("/not-there cannot be listed: "), qPrintable(page->status()->text()));
        QCOMPARE(page->path(), QString("/"));
        QCOMPARE(names().size(), 2);
        // Copy To...: one row of the Exports pane, the file byte for byte.
        corvanta::testkit::TempDir out;
        const QString folder = QString::fromStdString(out.path());
        ExportsPane* pane = frame()->exports();
        const int before = pane->RowCount();
        page->list()->clearSelection();
        page->list()->topLevelItem(1)->setSelected(true);
        page->CopySelectionTo(folder);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RowCount(), before + 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(pane->RunningCount(), 0, 30000);
        QCOMPARE(pane->Row(before)->state(), QString("finished"));
        QCOMPARE(pane->Row(before)->title(),
                 QString("VHD 001 web01 disk 0 Partition 000 /readme.txt \u2192 %1").arg(folder));
        QFile copied(folder + "/readme.txt");
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), QByteArray("A file of the demo disk's guest, read without an export.\n"));
        // Again: the file is there, so the person is asked, and No (the default) copies nothing.
        QString asked;
        WhenModal<QMessageBox>([&asked](QMessageBox* box) {
            asked = box->text();
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            box->button(QMessageBox::No)->click();
        });
        page->CopySelectionTo(folder);
        QCOMPARE(asked, QString("%1 already holds readme.txt. Replace?").arg(folder));
        QCOMPARE(pane->RowCount(), before + 1);
        child->close();
    }

    void OpenDeviceChecks() {
        // The drive of the map is open already: not offered, and said when chosen all the same.
        QString message;
        WhenModal<OpenDeviceDialog>([&message](OpenDeviceDialog* d) {
            QVERIFY(d->deviceList()->currentIndex() != 0);
            d->deviceList()->setCurrentIndex(0);
            WhenModal<QMessageBox>([&message](QMessageBox* box) {
                message = box->text();
                box->accept();
            });
            d->accept();
        });
        frame()->action(423)->trigger();
        QCOMPARE(message, QString("Device is already opened"));
        // The limit: the smaller of the setting and the table.
        Application::Instance()->settings.maxOpenedStorages = 1;
        WhenModal<QMessageBox>([&message](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        frame()->action(423)->trigger();
        Application::Instance()->settings.maxOpenedStorages = 50;
        QCOMPARE(message, QString("Maximum number of devices is opened. Change settings to increase maximum number of "
                                  "opened devices"));
    }

    void RefreshKeepsTheResultsOfAGptDrive() {
        QVERIFY(ItemByLabel("SR 000"));
        frame()->action(424)->trigger();
        QVERIFY(ItemByLabel("SR 000"));  // the demo disk has a GPT: its results carry over
        QVERIFY(ItemByLabel("VHD 001"));
        QCOMPARE((*Application::Instance()->storageTable)[0].scanned, uint8_t(1));
    }

    void DeletedDisksStandApartAndCanBeHidden() {
        // A disk listed from an older metadata version, as the scan marks it.
        StorageRepositoryInfo& sr = (*Application::Instance()->storageTable)[0].repositories[0];
        QVERIFY(sr.vhds.Count() >= 2);
        VhdInfo& last = *sr.vhds.Get(sr.vhds.Count() - 1);
        last.deleted = DeletedDisk{"abcdef-ghij", 7, "", false, "", ""};
        tree()->BuildStorageTree();
        const QString label = QString::fromStdString(VhdLabel(last));
        QVERIFY(label.contains("(deleted)"));
        QTreeWidgetItem* item = ItemByLabel(label);
        QVERIFY(item);
        QVERIFY(item->font(0).italic());
        QVERIFY(!ItemByLabel("VHD 000")->font(0).italic());
        QAction* show = nullptr;
        for (QAction* a : frame()->menuBar()->actions())
            if (a->text() == "Vie&w")
                for (QAction* b : a->menu()->actions())
                    if (b->text() == "&Deleted Disks") show = b;
        QVERIFY(show);
        show->trigger();  // hidden: the live disks keep their places
        QVERIFY(!ItemByLabel(label));
        QVERIFY(ItemByLabel("VHD 000"));
        show->trigger();
        QVERIFY(ItemByLabel(label));
        last.deleted.reset();
        tree()->BuildStorageTree();
    }

    void SaveAllAsksAboutTheDeletedDisksAndCountsWhatItWrites() {
        StorageRepositoryInfo& sr = (*Application::Instance()->storageTable)[0].repositories[0];
        const int count = sr.vhds.Count();
        QVERIFY(count >= 3);
        // The last two disks as the scan marks deleted ones.
        for (int i = count - 2; i < count; ++i) sr.vhds.Get(i)->deleted = DeletedDisk{"abcdef-ghij", 7, "", false, "", ""};
        tree()->BuildStorageTree();
        struct Round {
            const char* button;  // pressed on the question
            int written;         // the count the chooser then names
        };
        for (const Round& round : {Round{"Live Disks Only", count - 2}, Round{"Save All", count}}) {
            tree()->setCurrentItem(ItemByLabel("SR 000"));
            QString question, chooser;
            WhenModal<QMessageBox>([&](QMessageBox* box) {
                question = box->text();
                WhenModal<QFileDialog>([&](QFileDialog* d) {
                    chooser = d->windowTitle();
                    d->reject();
                });
                for (QAbstractButton* b : box->buttons())
                    if (b->text().startsWith(round.button)) b->click();
            });
            frame()->action(2014)->trigger();
            QVERIFY2(question.contains(QString("holds %1 live and 2 deleted disks").arg(count - 2)), qPrintable(question));
            QVERIFY2(question.contains("zeros"), qPrintable(question));
            QVERIFY2(chooser.contains(QString("Save all %1 disks of SR 000").arg(round.written)), qPrintable(chooser));
        }
        // Only deleted disks: asked whether to save them, never told to use a flag.
        for (int i = 0; i < count; ++i) sr.vhds.Get(i)->deleted = DeletedDisk{"abcdef-ghij", 7, "", false, "", ""};
        tree()->BuildStorageTree();
        tree()->setCurrentItem(ItemByLabel("SR 000"));
        QString question;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        frame()->action(2014)->trigger();
        QVERIFY2(question.contains(QString("holds only deleted disks (%1)").arg(count)), qPrintable(question));
        QVERIFY(!question.contains("--deleted"));
        for (int i = 0; i < count; ++i) sr.vhds.Get(i)->deleted.reset();
        tree()->BuildStorageTree();
    }

    void DrivesThatCannotBeOpenedAreNamed() {
        MainFrame* f = frame();
        QVERIFY(f->driveNotice()->isHidden());
        const std::string copy = demoPath + ".copy";
        QVERIFY(QFile::copy(QString::fromStdString(demoPath), QString::fromStdString(copy)));
        // One drive that does not open: named, with the system's reason, above the tree.
        ApplyDriveMap({demoPath, "/nonexistent/drive.img", copy});
        f->RefreshStorages();
        QVERIFY(f->driveNotice()->isVisibleTo(f));
        QVERIFY2(f->driveNotice()->text().contains("1 drive could not be opened:\n  /nonexistent/drive.img: "),
                 qPrintable(f->driveNotice()->text()));
        QCOMPARE(f->driveNotice()->accessibleName(), f->driveNotice()->text());
        QVERIFY(ItemByLabel("Hard Drive 02"));
        // The copy taken away: said once, on this Refresh.
        ApplyDriveMap({demoPath});
        f->RefreshStorages();
        QCOMPARE(f->driveNotice()->text(), QString("Hard Drive 02 (%1) is no longer there.").arg(QString::fromStdString(copy)));
        f->RefreshStorages();
        QVERIFY(f->driveNotice()->isHidden());
        std::remove(copy.c_str());
    }

    void ResultsAreNeverThrownAwayWithoutAsking() {
        QVERIFY(ItemByLabel("SR 001"));
        // A full scan of the partition that holds no repository: asked; kept.
        replaceEarlier_ = false;
        QString message = ScanFromMenu(2011, [](ScanOptionDialog* d) {
            d->fullDriveBox()->setChecked(false);
            d->partitionList()->setCurrentIndex(2);
            d->accept();
        });
        replaceEarlier_ = true;
        QVERIFY2(question_.startsWith("This scan found no storage repository; the earlier results of Hard Drive 00 "
                                      "hold 2 storage repositories (found by a quick scan)."),
                 qPrintable(question_));
        QVERIFY(message.isEmpty());
        QVERIFY(ItemByLabel("SR 000 (LVM"));
        QVERIFY(ItemByLabel("SR 001"));
        // Refresh of a drive that cannot be found again (no GPT disk GUID): asked; No keeps all.
        HardDriveInfo& drive = (*Application::Instance()->storageTable)[0];
        const auto guid = drive.diskGuid;
        drive.diskGuid = {};
        QString asked;
        WhenModal<QMessageBox>([&asked](QMessageBox* box) {
            asked = box->text();
            box->button(QMessageBox::No)->click();
        });
        frame()->action(424)->trigger();
        QVERIFY2(asked.contains("would be lost:\n  Hard Drive 00: 2 storage repositories (found by a quick scan)"),
                 qPrintable(asked));
        QVERIFY(ItemByLabel("SR 001"));
        (*Application::Instance()->storageTable)[0].diskGuid = guid;
    }

    void FullScanOfOneChosenPartition() {
        // Which disk: the drive's tooltip names its image file and size.
        QVERIFY2(ItemByLabel("Hard Drive 00")->toolTip(0).endsWith(QString::fromStdString(demoPath) + " (image file), 144.00 MBs"),
                 qPrintable(ItemByLabel("Hard Drive 00")->toolTip(0)));
        QString message = ScanFromMenu(2011, [](ScanOptionDialog* d) {
            d->fullDriveBox()->setChecked(false);
            // The list's own text, and beside it what each partition is.
            QCOMPARE(d->partitionList()->itemText(0), QString("GUID Partition 01"));
            QCOMPARE(d->partitionList()->model()->index(0, 1).data().toString(),
                     QString("Linux LVM, 64.00 MBs, from sector 2048"));
            QCOMPARE(d->partitionList()->model()->index(2, 1).data().toString(),
                     QString("Linux files*, 15.98 MBs, from sector 262144"));
            d->partitionList()->setCurrentIndex(0);
            QCOMPARE(d->detail()->text(), QString("GUID Partition 01 will be scanned: Linux LVM, 64.00 MBs, from sector 2048"));
            d->accept();
        });
        QVERIFY2(question_.contains("This scan found 1 storage repository (found by a full scan)"), qPrintable(question_));
        QCOMPARE(message, QString("Scan Hard Drive Successfull: 1 Xen Storage Repositories found"));
        QVERIFY(ItemByLabel("SR 000 (Full Scan"));
        QVERIFY(ItemByLabel("VHD 001"));
    }

    void CancelledRescanKeepsEarlierResults() {
        ScanFromMenu(2010, [](ScanOptionDialog* d) { d->accept(); });
        QVERIFY(ItemByLabel("SR 000 (LVM"));
        DriveOpener previous = SetDriveOpener([](uint32_t n, std::string* error) -> std::unique_ptr<Drive> {
            return std::make_unique<SlowDrive>(FileDrive::Open(DrivePath(n), error));
        });
        // Full Scan started and cancelled with Esc: the message it then gives.
        auto cancelledScanSays = [&]() {
            Click(ItemByLabel("Hard Drive 00"));
            bool cancelled = false;
            QString said;
            QWidget *focus = nullptr, *cancelButton = nullptr;
            WhenModal<ScanOptionDialog>([&](ScanOptionDialog* d) {
                d->accept();
                WhenModal<ScanDialog>([&](ScanDialog* s) {
                    focus = QApplication::focusWidget();
                    cancelButton = s->cancelButton();
                    QTest::keyClick(s, Qt::Key_Escape);
                    cancelled = true;
                    WhenModal<QMessageBox>([&said](QMessageBox* box) {
                        said = box->text();
                        box->accept();
                    });
                });
            });
            frame()->action(2011)->trigger();
            // The scan dialog opens with the keyboard on Cancel; Esc cancels as it does.
            if (!cancelled || focus != cancelButton) return QString("not cancelled with Esc from Cancel");
            return said;
        };
        QCOMPARE(cancelledScanSays(), QString("scan cancelled; earlier results kept"));
        QVERIFY(ItemByLabel("SR 000 (LVM"));  // the quick scan's results stay
        QVERIFY(ItemByLabel("VHD 001"));
        // A drive never scanned has no earlier results to keep, and is not told so.
        HardDriveInfo& drive = (*Application::Instance()->storageTable)[0];
        drive.scanned = false;
        const QString unscanned = cancelledScanSays();
        drive.scanned = true;
        SetDriveOpener(previous);
        QCOMPARE(unscanned, QString("scan cancelled"));
    }

    // The options' detail line says what OK will scan, whichever way it was chosen.
    void ScanOptionsSayWhatWillBeScanned() {
        ScanOptionDialog d(2, false, frame(), {"Linux 100 MB", "Linux LVM 200 MB"});
        auto* detail = d.findChild<QLabel*>("partitionDetail");
        QCOMPARE(detail->text(), QString("The whole drive will be scanned."));
        d.findChild<QCheckBox*>()->setChecked(false);
        QCOMPARE(detail->text(), QString("No partition chosen: the whole drive will be scanned."));
        auto* list = d.findChild<QComboBox*>();
        list->setCurrentIndex(1);
        QCOMPARE(detail->text(), QString("MBR Partition 02 will be scanned: Linux LVM 200 MB"));
        list->setEditText("MBR Partition 07");  // typed, and in no entry
        QCOMPARE(detail->text(), QString("No partition chosen: the whole drive will be scanned."));
    }

    // Every visual style, measured from the rendered pixels: menu, status and pane title
    // text at 4.5:1 against its ground, toolbar pictures at 3:1, a disabled picture
    // dimmer than the same picture enabled, the selected tree row plainly marked.
    void ContrastInEveryVisualStyle() {
        const int before = frame()->visualStyle();
        QStatusBar* status = frame()->statusBar();
        for (int style = 0; style < 7; ++style) {
            frame()->SetVisualStyle(style);
            const QString name = kVisualStyles[style];
            QTest::qWait(20);
            QMenuBar* bar = frame()->menuBar();
            const QImage menu = bar->grab().toImage();
            const QRect file = bar->actionGeometry(bar->actions().front());
            QVERIFY2(StrongestContrast(menu, file, menu.width() - 2) >= 4.5, qPrintable(name + ": menu text"));
            const QImage statusImage = status->grab().toImage();
            QLabel* hint = status->findChild<QLabel*>("hint");
            QVERIFY2(StrongestContrast(statusImage, hint->geometry(), hint->geometry().right() - 2) >= 4.5,
                     qPrintable(name + ": status text"));
            auto* dock = frame()->findChild<QDockWidget*>("Properties");
            const QImage dockImage = dock->grab().toImage();
            QVERIFY2(StrongestContrast(dockImage, QRect(0, 0, 120, 18), dockImage.width() - 30) >= 4.5,
                     qPrintable(name + ": pane title"));
            // A picture enabled (a VHD selected) and disabled (nothing selected).
            tree()->setCurrentItem(ItemByLabel("VHD 001"));
            frame()->UpdateCommands();
            QWidget* save = frame()->toolbar()->widgetForAction(frame()->action(2018));
            QTest::qWait(20);
            const QImage on = save->grab().toImage();
            const double enabled = StrongestContrast(on, on.rect(), 4);
            QVERIFY2(Contrast(QColor(on.pixel(on.width() / 2, on.height() / 2)), CommonColour(on)) >= 1 && enabled >= 3,
                     qPrintable(name + QString(": picture at %1:1").arg(enabled)));
            for (int id : {423, 424, 426}) {
                const QImage other = frame()->toolbar()->widgetForAction(frame()->action(id))->grab().toImage();
                QVERIFY2(StrongestContrast(other, other.rect(), 4) >= 3, qPrintable(name + ": picture " + QString::number(id)));
            }
            tree()->setCurrentItem(nullptr);
            frame()->UpdateCommands();
            QTest::qWait(20);
            const QImage off = save->grab().toImage();
            const double disabled = StrongestContrast(off, off.rect(), 4);
            QVERIFY2(disabled < enabled - 0.5, qPrintable(name + QString(": disabled %1:1, enabled %2:1").arg(disabled).arg(enabled)));
            // The selected row, with the keyboard in the tree.
            QApplication::setActiveWindow(frame());
            tree()->setFocus();
            QTreeWidgetItem* item = ItemByLabel("VHD 001");
            tree()->setCurrentItem(item);
            QTest::qWait(20);
            const QImage rows = tree()->viewport()->grab().toImage();
            const QRect row = tree()->visualItemRect(item);
            const QColor marked(rows.pixel(row.right() - 2, row.center().y()));
            QVERIFY2(Contrast(marked, tree()->palette().color(QPalette::Base)) >= 3, qPrintable(name + ": selected row"));
            QVERIFY2(StrongestContrast(rows, row, row.right() - 2) >= 4.5, qPrintable(name + ": selected row's text"));
        }
        frame()->SetVisualStyle(before);
    }

    // Ctrl+W gives the keyboard back to the tree; the menus show every shortcut.
    void KeyboardAfterClosingAndShortcutsInTheMenus() {
        QApplication::setActiveWindow(frame());
        Click(ItemByLabel("Hard Drive 00"));
        auto* page = frame()->ActiveChild();
        QVERIFY(page);
        page->setFocus();
        QTest::keyClick(frame(), Qt::Key_W, Qt::ControlModifier);
        QTRY_VERIFY(frame()->mdiArea()->subWindowList().indexOf(page) < 0 || !page->isVisible());
        QVERIFY(tree()->hasFocus());
        QStringList shown;
        for (QAction* menu : frame()->menuBar()->actions())
            if (menu->menu())
                for (QAction* a : menu->menu()->actions())
                    if (!a->shortcut().isEmpty()) shown << a->shortcut().toString();
        for (const char* key : {"Ctrl+W", "F6", "Ctrl+F6", "Ctrl+Shift+F6", "Ctrl+Shift+W", "Ctrl+N"})
            QVERIFY2(shown.contains(key), qPrintable(key + (": " + shown.join(", "))));
        // Mount... and the conversions are in the menus and on the toolbar.
        for (int id : {2020, 2021, 2022, 2023}) {
            bool inMenu = false;
            for (QAction* menu : frame()->menuBar()->actions())
                if (menu->menu() && menu->menu()->actions().contains(frame()->action(id))) inMenu = true;
            QVERIFY2(inMenu, qPrintable(frame()->action(id)->text()));
        }
        QVERIFY(frame()->toolbar()->actions().contains(frame()->action(2020)));
        QVERIFY(frame()->toolbar()->actions().contains(frame()->action(2021)));
    }

    // Opening a folder where no file manager is installed says so and shows the path.
    void OpenFolderWithoutAFileManager() {
        corvanta::testkit::TempDir empty;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(empty.path()));
        QString said;
        bool copyOffered = false;
        WhenModal<QMessageBox>([&](QMessageBox* box) {
            said = box->text();
            for (QAbstractButton* b : box->buttons()) copyOffered = copyOffered || b->text() == "Copy Path";
            box->accept();
        });
        const bool opened = OpenFolder(frame(), "/srv/out/VHD001");
        qputenv("PATH", path);
        QVERIFY(!opened);
        QVERIFY2(said.startsWith("No file manager is installed here") && said.endsWith("The folder is:\n/srv/out/VHD001"),
                 qPrintable(said));
        QVERIFY(copyOffered);
    }

    // At 800×600 a page keeps room for its values (captions cut, with tooltips); the
    // Exports pane takes at most a quarter of the height and folds away.
    void RoomOnASmallScreen() {
        const QSize before = frame()->size();
        struct Restore {
            MainFrame* frame;
            QSize size;
            ~Restore() { frame->resize(size); }
        } restore{frame(), before};
        frame()->resize(800, 600);
        Click(ItemByLabel("VHD 001"));
        auto* page = frame()->ActiveChild();
        QVERIFY(page && page->grid());
        QTest::qWait(50);
        QTreeWidget* grid = page->grid()->tree();
        QVERIFY2(grid->columnWidth(0) <= std::max(80, grid->viewport()->width() - 150) + 1,
                 qPrintable(QString("%1 of %2").arg(grid->columnWidth(0)).arg(grid->viewport()->width())));
        QTreeWidgetItem* row = grid->findItems("Total Capacity", Qt::MatchExactly | Qt::MatchRecursive, 0).value(0);
        QVERIFY(row && !row->toolTip(1).isEmpty() && row->toolTip(0) == "Total Capacity");
        ExportsPane* pane = frame()->exports();
        pane->hide();
        pane->AddNotice("a notice", "nothing was saved");
        QTest::qWait(50);
        QVERIFY2(pane->height() <= frame()->height() / 4 + 4,
                 qPrintable(QString("%1 of %2").arg(pane->height()).arg(frame()->height())));
        QVERIFY(pane->features() & QDockWidget::DockWidgetClosable);
        pane->toggleViewAction()->trigger();
        QVERIFY(pane->isHidden());
        pane->toggleViewAction()->trigger();
        QVERIFY(pane->isVisible());
    }

    void FailedScanIsNeverSuccessfull() {
        setenv("CORVANTA_FAIL_SECTORS", "0:2049", 1);  // the LVM label
        QString message = ScanFromMenu(2010, [](ScanOptionDialog* d) { d->accept(); });
        unsetenv("CORVANTA_FAIL_SECTORS");
        QVERIFY2(!message.contains("Successfull"), qPrintable(message));
        QVERIFY2(message.contains("sector 2049 cannot be read"), qPrintable(message));
    }

    void SettingsPageEffects() {
        frame()->OpenSettingsWindow();
        SettingsGrid* grid = frame()->ActiveChild()->settingsGrid();
        QVERIFY(grid);
        grid->toolbarLabels()->setChecked(false);
        QCOMPARE(frame()->toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
        grid->toolbarLabels()->setChecked(true);
        QCOMPARE(frame()->toolbar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        grid->localDrives()->setChecked(false);
        QVERIFY(!ItemByLabel("My Computer"));
        grid->localDrives()->setChecked(true);
        QVERIFY(ItemByLabel("My Computer"));
        // Below the number of opened drives: the message, and the row shows that number.
        QString message;
        WhenModal<QMessageBox>([&message](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        grid->maxOpenedStorages()->setValue(0);
        QCOMPARE(message, QString("Max. Number of Opened storages cannot be less than number of currently opened "
                                  "storages"));
        QCOMPARE(grid->maxOpenedStorages()->value(), 1);
        grid->visualStyle()->setCurrentText("Vista");
        QCOMPARE(frame()->visualStyle(), 1);
        // Changed settings are bold, and their captions still fit their column.
        for (const char* caption : {"Max. Opened Storages", "Visual Style", "Show Local Drives"}) {
            QTreeWidgetItem* row = grid->tree()->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive, 0).value(0);
            QVERIFY2(row && row->font(0).bold(), caption);
            QFontMetrics metrics(row->font(0));
            QVERIFY2(grid->tree()->visualItemRect(row).left() + metrics.horizontalAdvance(row->text(0)) <=
                         grid->tree()->columnWidth(0),
                     caption);
        }
        // Bars with a background paint it: the toolbar is not left black.
        QImage bar = frame()->toolbar()->grab().toImage();
        QVERIFY(QColor(bar.pixel(bar.width() - 3, bar.height() / 2)).lightness() > 10);
        QVERIFY(Application::Instance()->saveSettingsAtExit);
        QCOMPARE(OptionsDescription(kVisualStyles),
                 QString("One of: Office2007, Vista, Windows8, WinXP Luna, WinXP Royale, Office2010, or Codejock"));
    }

    // Exports that ran on after the program quit: their outcomes shown at the next
    // start, once; exports whose end the program saw are not shown again.
    void OutcomesOfExportsThatRanOnAfterQuitting() {
        QTRY_COMPARE_WITH_TIMEOUT(frame()->exports()->RunningCount(), 0, 30000);
        QVERIFY(ReadUnseenExportRecords().empty());  // every export so far ended in sight
        corvanta::testkit::TempDir out;
        const std::string done = out.File("VHD001.img"), cut = out.File("VHD002.img");
        corvanta::testkit::WriteAt(done, 0, std::vector<uint8_t>{1});
        corvanta::testkit::WriteAt(cut + ".partial", 0, std::vector<uint8_t>{1});
        const std::string finished = CreateExportRecord({"VHD 001 \u2192 " + done, out.path(), 1, {done}});
        {
            std::ofstream record(finished, std::ios::app);
            record << "ended 1 0 wrote 1 of 1 files\n";
        }
        CreateExportRecord({"VHD 002 \u2192 " + cut, out.path(), 1, {cut}});
        ExportsPane* pane = frame()->exports();
        const int before = pane->RowCount() + pane->NoticeCount();
        QCOMPARE(pane->ShowEarlierOutcomes(), 2);
        ExportRow* first = pane->Notice(pane->NoticeCount() - 2);
        ExportRow* second = pane->Notice(pane->NoticeCount() - 1);
        QCOMPARE(first->state(), QString("finished: wrote 1 of 1 files"));
        QVERIFY(!first->failed());
        QVERIFY2(first->summary().endsWith("it ran on after the program quit."), qPrintable(first->summary()));
        QCOMPARE(second->state(), QString::fromStdString("Failed: it did not finish; what was written is kept as " + cut +
                                                         ".partial"));
        QVERIFY(second->failed());
        QCOMPARE(pane->ShowEarlierOutcomes(), 0);  // shown once
        QCOMPARE(pane->RowCount() + pane->NoticeCount(), before + 2);
    }

    // Open Device takes an image file named in its field (or found with Browse...), and
    // lists the machine's drives the drive map leaves out.
    void OpenDeviceTakesAFileOrAFolder() {
        corvanta::testkit::TempDir dir;
        const std::string image = dir.File("another disk.img");
        corvanta::testkit::WriteAt(image, (4 << 20) - 1, std::vector<uint8_t>{0});
        static const std::string attached = dir.File("attached-since");
        DriveLister before = SetDriveLister([] { return std::vector<std::string>{demoPath, attached}; });
        QStringList listed;
        QString offered, title;
        bool browse = false;
        WhenModal<OpenDeviceDialog>([&](OpenDeviceDialog* d) {
            for (int i = 0; i < d->deviceList()->count(); ++i) listed << d->deviceList()->itemText(i);
            offered = d->deviceList()->currentData().toString();
            title = d->windowTitle();
            browse = d->browseButton()->menu() && d->browseButton()->menu()->actions().size() == 2;
            d->pathField()->setText(QString::fromStdString(image));
            d->accept();
        });
        frame()->action(423)->trigger();
        SetDriveLister(before);
        // Sizes where the drive can be asked; the drive open already is marked, the other offered.
        QCOMPARE(listed, QStringList({QString::fromStdString(demoPath) + " (144.00 MBs) - open already",
                                      QString::fromStdString(attached)}));
        QCOMPARE(offered, QString::fromStdString(attached));
        QCOMPARE(title, QString("Open Device"));
        QVERIFY(browse);
        QVERIFY(ItemByLabel("Hard Drive 01"));
        QCOMPARE(QString::fromStdString(Application::Instance()->storageTable->operator[](1).devicePath),
                 QString::fromStdString(image));
        // A path that is not there is said, and opens nothing.
        QString message;
        WhenModal<OpenDeviceDialog>([&](OpenDeviceDialog* d) {
            d->pathField()->setText("/nonexistent/disk.img");
            WhenModal<QMessageBox>([&message](QMessageBox* box) {
                message = box->text();
                box->accept();
            });
            d->accept();
        });
        frame()->action(423)->trigger();
        QCOMPARE(message, QString("/nonexistent/disk.img cannot be opened: No such file or directory"));
        QVERIFY(!ItemByLabel("Hard Drive 02"));
        // An image with its rescue map: a malformed map is said and opens nothing; a
        // good one is read with the image, its figures on the drive's page.
        const std::string rescued = dir.File("rescued.img"), map = dir.File("rescued.map");
        corvanta::testkit::WriteAt(rescued, (4 << 20) - 1, std::vector<uint8_t>{0});
        corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>{'0', ' ', '+', '\n', '0', ' ', 'x', '\n'});
        message = OpenDeviceWithMap(rescued, map);
        QVERIFY2(message.contains("line 2"), qPrintable(message));
        QVERIFY(!ItemByLabel("Hard Drive 02"));
        corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>(64, ' '));
        const std::string text = "0 +\n0 0x200000 +\n0x200000 0x200000 -\n";
        std::filesystem::resize_file(map, 0);
        corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>(text.begin(), text.end()));
        message = OpenDeviceWithMap(rescued, map);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(ItemByLabel("Hard Drive 02"));
        NodeRef ref;
        ref.drive = 2;
        Page page = FillStoragePage(*Application::Instance()->storageTable, ref);
        bool figures = false;
        for (const PageGroup& g : page.groups)
            if (g.name == "Rescue Map")
                for (const auto& e : g.entries) figures |= e.row.caption == "Unrescued Areas" && e.row.value == "1";
        QVERIFY(figures);
    }

    // A drive read with its rescue map: the Files page marks the file the unrescued
    // sectors touch, from the damage report, and leaves the sound one alone.
    void FilesPageMarksDamagedFiles() {
        corvanta::testkit::TempDir dir;
        const std::string files = dir.File("files"), part = dir.File("part.img"), raw = dir.File("raw.img");
        std::filesystem::create_directories(files);
        std::vector<uint8_t> big(4 << 20);
        for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i / 512 * 13 + 7);
        corvanta::testkit::WriteAt(files + "/big.bin", 0, big);
        corvanta::testkit::WriteAt(files + "/small.txt", 0, std::vector<uint8_t>{'h', 'i', '\n'});
        corvanta::testkit::MustRun({"mkfs.ext4", "-q", "-F", "-b", "4096", "-d", files, part, "10M"});
        corvanta::testkit::MakeSparseFile(raw, 12 << 20);
        corvanta::testkit::MustRun({"sfdisk", "-q", raw}, "label: dos\nstart=2048, type=83\n");
        corvanta::testkit::WriteAt(raw, 1 << 20, corvanta::testkit::ReadAll(part));
        const std::string disk = dir.File("damaged.img"), map = dir.File("damaged.map");
        const std::vector<uint64_t> at = corvanta::testkit::LayLvmRepository(
            disk, "VG_XenStorage-3a2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b", {{"LV-3a2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1c", corvanta::testkit::ReadAll(raw)}});
        const unsigned long long bad = (at[0] + 2048 + 12288) * 512, size = std::filesystem::file_size(disk);
        char text[200];
        std::snprintf(text, sizeof text, "0 +\n0 0x%llx +\n0x%llx 0x8000 -\n0x%llx 0x%llx +\n", bad, bad, bad + 0x8000,
                      size - bad - 0x8000);
        corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>(text, text + std::strlen(text)));
        const QString message = OpenDeviceWithMap(disk, map);
        QVERIFY2(message.isEmpty(), qPrintable(message));
        QVERIFY(ItemByLabel("Hard Drive 03"));
        ScanFromMenu(2010, [](ScanOptionDialog* d) { d->accept(); }, {}, "Hard Drive 03");
        QTreeWidgetItem* drive = ItemByLabel("Hard Drive 03");
        QVERIFY(drive);
        // Its partition, once the drive has been read.
        auto partitionOf = [drive]() -> QTreeWidgetItem* {
            std::vector<QTreeWidgetItem*> left{drive};
            while (!left.empty()) {
                QTreeWidgetItem* item = left.back();
                left.pop_back();
                if (item->text(0).startsWith("Partition 000")) return item;
                for (int i = 0; i < item->childCount(); ++i) left.push_back(item->child(i));
            }
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(partitionOf(), 30000);
        QTreeWidgetItem* partition = partitionOf();
        tree()->setCurrentItem(partition);
        frame()->commands()->OpenFiles();
        auto* child = qobject_cast<ChildFrame*>(frame()->mdiArea()->activeSubWindow());
        QVERIFY(child && child->filesPage());
        FilesPage* page = child->filesPage();
        QTRY_VERIFY_WITH_TIMEOUT(!page->busy() && page->damageKnown(), 60000);
        QVERIFY2(!page->status()->text().contains("not known"), qPrintable(page->status()->text()));
        QString bigState, bigWhy, smallState;
        for (int i = 0; i < page->list()->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = page->list()->topLevelItem(i);
            if (item->text(0) == "big.bin") {
                bigState = item->text(3);
                bigWhy = item->toolTip(3);
            }
            if (item->text(0) == "small.txt") smallState = item->text(3);
        }
        QCOMPARE(bigState, QString("damaged"));
        QVERIFY2(bigWhy.startsWith(QLocale().toString(32768) + " bytes of it were not rescued"), qPrintable(bigWhy));
        QCOMPARE(smallState, QString());
        QVERIFY(!page->list()->isColumnHidden(3));
        if (const char* shots = std::getenv("CORVANTA_APP_SHOTS")) frame()->grab().save(QString(shots) + "/files-damaged.png");
        child->close();
    }

    // Members of an md RAID5 opened one by one: while two of four are open the array
    // cannot be read and member 0's page says so; the third makes it readable, and
    // the open page says so at once. Every drive is listed by its number.
    void AMembersPageFollowsItsArray() {
        corvanta::testkit::TempDir dir;
        std::vector<uint8_t> image(3 << 20);
        for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / 4096);
        const auto members = corvanta::testkit::MdMemberImages({5, 2, 4, 128, 2}, image);
        std::vector<std::string> paths;
        for (int r = 0; r < 3; ++r) {
            paths.push_back(dir.File("member" + std::to_string(r) + ".img"));
            corvanta::testkit::WriteAt(paths.back(), 0, members[size_t(r)]);
        }
        QVERIFY(OpenDeviceWithMap(paths[0], "").isEmpty());
        QVERIFY(OpenDeviceWithMap(paths[1], "").isEmpty());
        StorageTable& table = *Application::Instance()->storageTable;
        int member0 = -1;
        for (int i = 0; i < table.driveCount; ++i)
            if (table[i].devicePath == paths[0]) member0 = i;
        QVERIFY(member0 >= 0);
        NodeRef ref;
        ref.drive = member0;
        frame()->OpenNodeWindow(ref, kNodeHardDrive);
        auto readAs = [&] {
            for (QMdiSubWindow* w : frame()->mdiArea()->subWindowList())
                if (auto* child = qobject_cast<ChildFrame*>(w); child && child->Shows(kNodeHardDrive, ref))
                    for (const QString& row : child->grid()->RowTexts())
                        if (row.contains("Read As")) return row;
            return QString();
        };
        QVERIFY2(readAs().contains("itself"), qPrintable(readAs()));
        QVERIFY(OpenDeviceWithMap(paths[2], "").isEmpty());
        QVERIFY2(readAs().contains("read through the array"), qPrintable(readAs()));
        if (const char* shots = std::getenv("CORVANTA_APP_SHOTS")) frame()->grab().save(QString(shots) + "/raid-member-follows.png");
        // The drives by number, the array's after its members.
        const QTreeWidgetItem* storages = ItemByLabel("Connected Storages");
        QVERIFY(storages);
        int previous = -1;
        for (int k = 0; k < storages->childCount(); ++k) {
            const int number = storages->child(k)->text(0).mid(11, 2).toInt();
            QVERIFY2(number > previous, qPrintable(storages->child(k)->text(0)));
            previous = number;
        }
    }

    // ddrescue adds to an image and its map while they are open: Refresh reads the map
    // again under the drive's number, so its page and every command see the new map.
    void RefreshReadsEachRescueMapAgain() {
        corvanta::testkit::TempDir dir;
        const std::string image = dir.File("round.img"), map = dir.File("round.map");
        corvanta::testkit::WriteAt(image, (4 << 20) - 1, std::vector<uint8_t>{0});
        auto writeMap = [&](const std::string& text) {
            std::filesystem::resize_file(map, 0);
            corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>(text.begin(), text.end()));
        };
        corvanta::testkit::WriteAt(map, 0, std::vector<uint8_t>{});
        writeMap("0 +\n0 0x100000 +\n0x100000 0x1000 -\n0x101000 0x100000 +\n0x201000 0x1000 -\n0x202000 0x1fe000 +\n");
        QVERIFY(OpenDeviceWithMap(image, map).isEmpty());
        auto figure = [&](const char* caption) {
            const StorageTable& table = *Application::Instance()->storageTable;
            for (int i = 0; i < table.driveCount; ++i) {
                if (table[i].devicePath != image) continue;
                NodeRef ref;
                ref.drive = i;
                for (const PageGroup& g : FillStoragePage(table, ref).groups)
                    if (g.name == "Rescue Map")
                        for (const auto& e : g.entries)
                            if (e.row.caption == caption) return QString::fromStdString(e.row.value);
            }
            return QString("(no such row)");
        };
        QCOMPARE(figure("Unrescued Areas"), QString("2"));
        // A round of ddrescue: one area left.
        writeMap("0 +\n0 0x201000 +\n0x201000 0x1000 -\n0x202000 0x1fe000 +\n");
        QPointer<QTimer> question = WhenModal<QMessageBox>([](QMessageBox* box) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
            else box->accept();
        });
        frame()->action(424)->trigger();
        if (question) {
            question->stop();
            delete question;
        }
        QCOMPARE(figure("Unrescued Areas"), QString("1"));
        const StorageTable& table = *Application::Instance()->storageTable;
        uint32_t number = 0;
        for (int i = 0; i < table.driveCount; ++i)
            if (table[i].devicePath == image) number = table[i].driveNumber;
        std::string error;
        QVERIFY2(RescueMapOf(number, &error) != nullptr, error.c_str());
        QCOMPARE(RescueMapOf(number)->Unrescued().size(), size_t(1));
    }
};

std::string demoPath;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    corvanta::testkit::TempDir dir;
    if (chdir(dir.path().c_str()) != 0) return 1;  // settings.dat is read and written here
    setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);  // export records too
    std::string demo = dir.File("demo.img");
    demoPath = demo;
    auto made = corvanta::testkit::RunCommand({corvanta::testkit::Binary("corvanta-cli"), "demo", demo});
    if (made.status != 0) {
        std::fprintf(stderr, "cannot make the demo disk: %s\n", made.err.c_str());
        return 1;
    }
    ApplyDriveMap({demo});
    Application app(argc, argv);
    if (!app.InitInstance()) return 1;
    DesktopProgram test;
    int rc = QTest::qExec(&test, argc, argv);
    app.mainFrame()->close();
    return rc;
}

#include "app_test.moc"
