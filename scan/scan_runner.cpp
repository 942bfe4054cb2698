#include "scan/scan_runner.h"

#include <algorithm>
#include <thread>

namespace corvanta {

ScanRunResult ScanRunner::Run(const Routine& routine, const ProgressFn& onProgress) {
    auto progressEvent = CreateNamedEvent(kProgressEventName);
    auto cancelEvent = CreateNamedEvent(kCancelEventName);
    percent_.store(0);
    cancel_.store(0);
    cancelEvents_ = 0;

    std::atomic<bool> done{false};
    int result = 2;
    std::thread worker([&] {
        try {
            result = routine(percent_, cancel_);
        } catch (const ScanCancelled&) {
            // Everything the routine held is released by now; tell the waiting side.
            if (auto e = OpenNamedEvent(kCancelEventName)) e->Set();
            result = 2;
        }
        done.store(true);
        WakeWaiters();
    });

    std::vector<AutoResetEvent*> events = {progressEvent.get(), cancelEvent.get()};
    auto handle = [&](int fired) {
        if (fired == 0) {
            int32_t p = percent_.load();
            if (onProgress) onProgress(std::clamp(p, 0, 100));
        } else if (fired == 1) {
            ++cancelEvents_;
        }
    };
    // A failing routine posts nothing at its end, so the thread's end is watched too.
    while (true) {
        int fired = WaitForAny(events, &done, std::chrono::milliseconds(200));
        if (fired == -1) break;
        handle(fired);
    }
    worker.join();
    // Posts that came in just before the end.
    for (int fired; (fired = WaitForAny(events, nullptr, std::chrono::milliseconds(0))) >= 0;) handle(fired);

    CloseNamedEvent(kProgressEventName);
    CloseNamedEvent(kCancelEventName);
    ScanRunResult r;
    r.cancelled = cancel_.load() != 0;
    r.result = r.cancelled ? 2 : result;
    return r;
}

}  // namespace corvanta
