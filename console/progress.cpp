/*
 * Draws progress on standard error from percentages handed to Update, remembering the last one
 * printed to suppress repeats, until Finish, also run by the destructor, ends the terminal line
 * and silences later updates.
 */
#include "console/progress.h"

#include <cstdio>
#include <unistd.h>

namespace corvanta::console {

ProgressPrinter::ProgressPrinter(std::string what, uint64_t bytesTotal)
    : what_(std::move(what)), bytesTotal_(bytesTotal), terminal_(isatty(2)),
      start_(std::chrono::steady_clock::now()) {}

ProgressPrinter::~ProgressPrinter() { Finish(); }

void ProgressPrinter::Update(int percent) {
    if (percent == last_ || finished_) return;
    if (!terminal_) {
        // Plain lines (a log, a pipe): every tenth percent is enough.
        if (last_ >= 0 && percent / 10 == last_ / 10 && percent != 100) return;
        // Stored only when a line is printed, so tenths are counted from printed values: after 40,
        // the values 41 to 49 stay silent and 50 prints.
        last_ = percent;
        std::fprintf(stderr, "%s: %d%%\n", what_.c_str(), percent);
        return;
    }
    last_ = percent;
    constexpr int kWidth = 30;
    int filled = percent * kWidth / 100;
    std::string bar(size_t(filled), '#');
    // The fill is cut to whole cells: 50 percent gives 15 of 30.
    bar.resize(kWidth, '.');
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char rate[48] = "";
    if (bytesTotal_ && seconds > 0.05)
        std::snprintf(rate, sizeof rate, "  %.1f MiB/s", double(bytesTotal_) * percent / 100.0 / seconds / 1048576.0);
    std::fprintf(stderr, "\r%s [%s] %3d%%%s", what_.c_str(), bar.c_str(), percent, rate);
    std::fflush(stderr);
}

void ProgressPrinter::Finish() {
    if (finished_) return;
    finished_ = true;
    if (terminal_ && last_ >= 0) std::fprintf(stderr, "\n");
}

}  // namespace corvanta::console
