// corvanta: the desktop program over corvanta-core.

#include <QMessageBox>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "app/application.h"
#include "app/main_frame.h"
#include "storage/drive_list.h"
#include "storage/notice.h"
#include "storage/trace.h"

using namespace corvanta;
using namespace corvanta::app;

namespace {

// The scans' notices are shown on the UI thread; a scan thread waits for the answer.
void ShowNoticeBox(const std::string& caption, const std::string& text) {
    // Plain text keeps markup-like characters in a notice visible as typed.
    auto show = [caption, text] {
        QMessageBox box(QMessageBox::Information, QString::fromStdString(caption), QString::fromStdString(text));
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    // A blocking queued call made from the UI thread itself would wait for ever, so there the box
    // is shown directly.
    if (QThread::currentThread() == qApp->thread()) show();
    else QMetaObject::invokeMethod(qApp, show, Qt::BlockingQueuedConnection);
}

// A named Qt platform counts as a display, since some, such as offscreen, need no server;
// variables set but empty count as unset.
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return true;
    return (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
           (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> drives;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Needs a following argument; a last "--drive" without one is passed over, as are unknown
        // options. "--drive=" is 8 characters long, hence substr(8) in the other form.
        if (a == "--drive" && i + 1 < argc) drives.push_back(argv[++i]);
        else if (a.rfind("--drive=", 0) == 0) drives.push_back(a.substr(8));
        else if (a == "--trace") trace = true;
        else if (a == "--help" || a == "-h") {
            std::printf("Usage: corvanta [--drive PATH]... [--trace]\n"
                        "  --drive PATH  a block device, disk image or folder of VHD files to use as a drive "
                        "(repeatable)\n"
                        "  --trace       print the LVM metadata reader's trace lines on standard output\n");
            return 0;
        }
    }
    // Checked before the Application exists, because Qt ends the process itself when it cannot
    // connect to a display.
    if (!HasDisplay()) {
        std::fprintf(stderr, "corvanta: no display to show a window on (DISPLAY is not set); "
                             "use corvanta-cli, or run it under xvfb-run\n");
        return 1;
    }
    // The main window's constructor opens the drive map's drives, so the map must be set before
    // any window is built.
    ApplyDriveMap(drives);
    // A desktop session's journal collects standard output: trace lines only when asked.
    traceEnabled = trace;
    Application app(argc, argv);
    SetNoticeHandler(ShowNoticeBox);
    if (!app.InitInstance()) return 1;
    int rc = app.exec();
    return rc;
}
