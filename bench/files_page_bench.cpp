// How long the desktop program's Files page takes from asking for a folder to showing
// it: files_page_bench DRIVE NODE PATH prints the seconds (best of three) and the
// number of entries shown. Off screen; corvanta-cli must be beside it.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>

#include "app/files_page.h"
#include "storage/drive_list.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: files_page_bench DRIVE NODE PATH\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    corvanta::ApplyDriveMap({argv[1]});
    QApplication app(argc, argv);
    corvanta::app::FilesPage page(nullptr, argv[2], {"--quick"}, "bench");
    page.resize(900, 700);
    page.show();
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QEventLoop loop;
        QObject::connect(&page, &corvanta::app::FilesPage::listed, &loop, &QEventLoop::quit);
        QElapsedTimer timer;
        timer.start();
        page.Go(argv[3]);
        loop.exec();
        QApplication::processEvents();  // the list drawn
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("%.3f %d\n", best, page.list()->topLevelItemCount());
    return page.list()->topLevelItemCount() > 0 ? 0 : 1;
}
