/*
 * Checks how a finished scan job is put into words and flags for the user. One drive with one
 * repository and one VHD is described for several job results, and the flags, the summary and the
 * list of problems are compared for each.
 */
#include <gtest/gtest.h>

#include "scan/scan_outcome.h"

using namespace corvanta;

TEST(ScanOutcome, WordsForEveryEnd) {
    HardDriveInfo drive;
    drive.name = "Hard Drive 02";
    drive.devicePath = "/dev/sdc";
    drive.repositoryCount = 1;
    drive.repositories[0].vhds.Append(std::make_unique<VhdInfo>());
    // The numbers are the first and last sector of the range and the one that failed, as the
    // expected text shows.
    ScanReason label{ScanReason::Kind::kUnreadableRange, 2048, 4095, 2049, {}, {}, {}};
    struct Case {
        const char* what;
        ScanJobResult job;
        bool full;
        bool failed, stopped, less, cancelled;
        std::string summary;
        std::vector<std::string> problems;
    } cases[] = {
        {"quick, clean", {0}, false, false, false, false, false, "1 storage repository found on Hard Drive 02", {}},
        {"full, clean", {0}, true, false, false, false, false, "1 VHD found on Hard Drive 02", {}},
        {"quick, a label unreadable", {0, false, UINT64_MAX, {label}}, false, false, false, true, false,
         "1 storage repository found on Hard Drive 02",
         {"Hard Drive 02 (/dev/sdc): sectors 2048 to 4095: sector 2049 cannot be read, so a repository there "
          "cannot be found"}},
        {"full, stopped", {2, false, 9000}, true, false, true, false, false, "1 VHD found on Hard Drive 02",
         {"the full scan of Hard Drive 02 (/dev/sdc) stopped: sector 9000 cannot be read; only the images found "
          "before it are known"}},
        {"could not scan", {2}, false, true, false, false, false, "error scanning Hard Drive 02 (/dev/sdc)", {}},
        {"cancelled", {2, true}, false, false, false, false, true,
         "The scan of Hard Drive 02 was interrupted; its results were discarded", {}},
    };
    // Result 2 has three meanings here. With a failed sector, a full scan stopped early and its
    // finds still count; without one the scan failed; and with the cancelled flag set,
    // cancellation wins and no problem is listed. The full flag decides whether the summary counts
    // VHDs or repositories.
    for (const auto& c : cases) {
        ScanOutcome o = DescribeScanOutcome(drive, c.job, c.full);
        EXPECT_EQ(o.failed, c.failed) << c.what;
        EXPECT_EQ(o.stoppedEarly, c.stopped) << c.what;
        EXPECT_EQ(o.lessThanHeld, c.less) << c.what;
        EXPECT_EQ(o.cancelled, c.cancelled) << c.what;
        EXPECT_EQ(o.summary, c.summary) << c.what;
        EXPECT_EQ(o.problems, c.problems) << c.what;
    }
}
