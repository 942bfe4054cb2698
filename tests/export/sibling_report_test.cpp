/*
 * Feeds a sibling's output lines one by one into a report, and folds the exit statuses of
 * successive runs into one. Each case begins with an empty report or status 0.
 */
#include <gtest/gtest.h>

#include "export/export_plan.h"
#include "export/sibling_report.h"

using namespace corvanta;

TEST(SiblingReport, TheSiblingsOwnWords) {
    struct Case {
        std::vector<std::string> lines;
        // Both come from the first failure: VHD001's stay when VHD000 fails after it. The path is
        // the final name, without .partial.
        std::string reason, path;
        // In the order of the lines; empty when the file could not be created, as nothing was
        // kept.
        std::vector<std::string> partials;
        size_t notes;
    } cases[] = {
        {{"quorrel: 12%",
          "quorrel: /r/VHD001.vhd.partial: cannot write: No space left on device; /r/VHD001.vhd is incomplete; what "
          "was written is kept as /r/VHD001.vhd.partial",
          "quorrel: /r/VHD000.vhd.partial: cannot write: No space left on device; /r/VHD000.vhd is incomplete; what "
          "was written is kept as /r/VHD000.vhd.partial",
          "quorrel: wrote 0 of 2 files"},
         "No space left on device", "/r/VHD001.vhd", {"/r/VHD001.vhd.partial", "/r/VHD000.vhd.partial"}, 0},
        {{"quorrel: /ro/VHD001.vhd.partial: cannot create: Read-only file system; /ro/VHD001.vhd was not written"},
         "Read-only file system", "/ro/VHD001.vhd", {}, 0},
        {{"stennix: cannot open drive 0: /dev/sdb: Permission denied"},
         "cannot open drive 0: /dev/sdb: Permission denied", "", {}, 0},
        {{"quorrel: VHD001.img: parent not found: 8 sectors not held by this image written as zeros",
          "quorrel: wrote 1 of 1 files"},
         "", "", {}, 1},
    };
    for (const auto& c : cases) {
        SiblingReport report;
        for (const auto& line : c.lines) TakeSiblingLine(report, line);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.reasonPath, c.path);
        EXPECT_EQ(report.partials, c.partials);
        EXPECT_EQ(report.notes.size(), c.notes);
    }
}

TEST(SiblingRuns, StatusOfSeveralRuns) {
    struct Case {
        std::vector<int> statuses;
        // 1 outweighs 3 in either order: {3, 1, 0} and {1, 3} both give 1.
        int combined;
        size_t started;  // runs started before the rest were given up
    } cases[] = {
        {{0, 0, 0}, 0, 3}, {{0, 3, 0}, 3, 3}, {{3, 1, 0}, 1, 3},
        {{0, 130, 0}, 130, 2}, {{2, 0}, 2, 1}, {{1, 3}, 1, 2},
    };
    for (const auto& c : cases) {
        int status = 0;
        size_t started = 0;
        for (int s : c.statuses) {
            // Tested before counting, so the run that stops the rest is itself counted: {0, 130,
            // 0} starts 2. After a 1 or 3 the rest still run.
            if (StopsTheRest(status)) break;
            ++started;
            status = CombinedStatus(status, s);
        }
        EXPECT_EQ(status, c.combined);
        EXPECT_EQ(started, c.started);
    }
}
