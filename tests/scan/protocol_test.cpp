/*
 * Checks how a scan thread and the side waiting for it talk: a shared percent cell holds the
 * latest value, a named event says that it changed, and a flag asks for cancellation. ScanRunner
 * builds on these to run a routine to its end and report how it ended.
 */
#include <gtest/gtest.h>

#include <thread>

#include "scan/protocol.h"
#include "scan/scan_runner.h"

using namespace corvanta;

TEST(ScanProtocol, AutoResetEventsSeenOnceWithTheLatestValue) {
    auto progress = CreateNamedEvent(kProgressEventName);
    PercentCell percent{0};
    // Three posts before any wait leave one signal and the value 30; the earlier values are
    // overwritten.
    for (int p : {10, 20, 30}) PostProgress(percent, p, OpenNamedEvent(kProgressEventName).get());
    EXPECT_EQ(WaitForAny({progress.get()}, nullptr, std::chrono::milliseconds(0)), 0);
    EXPECT_EQ(percent.load(), 30);
    // The first wait consumed the signal, so this one times out and returns -2.
    EXPECT_EQ(WaitForAny({progress.get()}, nullptr, std::chrono::milliseconds(0)), -2);
    CloseNamedEvent(kProgressEventName);
    EXPECT_EQ(OpenNamedEvent(kProgressEventName), nullptr);
}

TEST(ScanRunner, ReportsProgressAndEndsOnAFailingRoutine) {
    ScanRunner runner;
    std::vector<int32_t> seen;
    ScanRunResult r = runner.Run(
        [](PercentCell& percent, CancelFlag&) {
            auto event = OpenNamedEvent(kProgressEventName);
            PostProgress(percent, 150, event.get());
            return 0;
        },
        [&](int32_t p) { seen.push_back(p); });
    EXPECT_EQ(r.result, 0);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(seen, std::vector<int32_t>{100});  // above 100 is shown as 100

    // A routine that fails posts nothing: the wait still ends with the thread.
    r = runner.Run([](PercentCell&, CancelFlag&) { return 2; }, nullptr);
    EXPECT_EQ(r.result, 2);
}

TEST(ScanRunner, CancelAtACheckpointSkipsTheRest) {
    ScanRunner runner;
    bool after = false;
    ScanRunResult r = runner.Run(
        [&](PercentCell&, CancelFlag& cancel) {
            runner.RequestCancel();
            // Does not return once cancellation has been requested, so the line after it is not
            // reached.
            CancelCheckpoint(cancel);
            after = true;
            return 0;
        },
        nullptr);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(after);
    EXPECT_EQ(runner.cancelEventsSeen(), 1);
}
