#pragma once
// Runs one scan routine on a worker thread and waits for it as the scan dialog
// does: on the progress and cancel events, and on the scan thread's end.

#include <functional>

#include "scan/protocol.h"

namespace corvanta {

struct ScanRunResult {
    int result = 2;          // the routine's code; 2 when it was cancelled or failed
    bool cancelled = false;  // the cancel flag was set (results must be discarded)
};

class ScanRunner {
public:
    using Routine = std::function<int(PercentCell& percent, CancelFlag& cancel)>;
    using ProgressFn = std::function<void(int32_t percent)>;

    // Creates the named events, runs the routine on a worker thread, reports each
    // progress event (values above 100 shown as 100) and returns once the thread
    // has ended. One scan at a time per process.
    ScanRunResult Run(const Routine& routine, const ProgressFn& onProgress);

    // Safe from any thread and from a signal handler.
    void RequestCancel() { cancel_.store(1); }
    CancelFlag& cancelFlag() { return cancel_; }
    // How often the routine signalled the cancel event during the last run.
    int cancelEventsSeen() const { return cancelEvents_; }

private:
    PercentCell percent_{0};
    CancelFlag cancel_{0};
    int cancelEvents_ = 0;
};

}  // namespace corvanta
