// The record of an export the desktop program started: the sibling writes its own
// outcome there; an outcome never recorded is read from the files it left.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "export/export_record.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

// Points the state folder at a fresh temporary one for as long as the object lives, so a test
// finds only the records it made itself. It must be created before the first record.
struct StateHome {
    TempDir dir;
    StateHome() { setenv("XDG_STATE_HOME", dir.path().c_str(), 1); }
    ~StateHome() { unsetenv("XDG_STATE_HOME"); }
};

// Folds the failed flag into the text, so that one string comparison checks both.
std::string Outcome(const EarlierExport& e) {
    bool failed = false;
    const std::string text = EarlierExportOutcome(e, failed);
    return text + (failed ? " [failed]" : "");
}

}  // namespace

TEST(ExportRecord, TheSiblingRecordsItsOwnOutcome) {
    StateHome state;
    TempDir dir;
    const std::string drive = dir.File("drive.img"), target = dir.File("out.prt");
    // One byte written at the last offset makes the file 1 MiB long, enough for the sectors 0 to 7
    // copied below.
    WriteAt(drive, (1 << 20) - 1, std::vector<uint8_t>{0});
    const std::string record = CreateExportRecord({"SR 000, whole partition \u2192 " + target, dir.path(), 1, {target}});
    ASSERT_FALSE(record.empty());
    // rfind with position 0 matches only at the start, which makes this a prefix test.
    EXPECT_EQ(record.rfind(state.dir.path() + "/corvanta/exports/export-", 0), 0u) << record;
    // The sibling is started directly, without the desktop program, and learns from its
    // environment which drive to read and where to record its end.
    auto r = RunCommand({Binary("stennix"), target, "0", "0", "0", "0", "7"}, "",
                        {"CORVANTA_DRIVE_COUNT=1", "CORVANTA_DRIVE_0=" + drive, "CORVANTA_EXPORT_RECORD=" + record});
    ASSERT_EQ(r.status, 0) << r.err;
    auto earlier = ReadUnseenExportRecords();
    ASSERT_EQ(earlier.size(), 1u);
    EXPECT_EQ(earlier[0].title, "SR 000, whole partition \u2192 " + target);
    EXPECT_EQ(Outcome(earlier[0]), "finished: copied sectors 0 to 7 of drive 0 into " + target);
    // Marking is what takes a record off the unseen list; reading it, as above, does not.
    MarkExportRecordSeen(record);
    EXPECT_TRUE(ReadUnseenExportRecords().empty());
}

// Ends never recorded (the sibling killed, later runs never started), judged by the files.
TEST(ExportRecord, AnEndNeverRecordedIsReadFromTheFiles) {
    StateHome state;
    TempDir dir;
    const std::string a = dir.File("VHD000.vhd"), b = dir.File("VHD001.vhd");
    const struct {
        const char* what;
        int runs;
        // Each line gives the run's number, its exit status and its message. "ended 2 1 wrote 0 of
        // 1 files" is run 2 failing with status 1, while status 3 still counts as finished, with a
        // note on the unreadable sectors.
        std::vector<std::string> ended;  // "ended" lines the runs wrote
        // Decides the outcome where no end was recorded: a .partial file means unfinished, both
        // final names mean complete.
        std::vector<std::string> files;  // what lies in the folder
        std::string outcome;
    } cases[] = {
        {"killed half-way", 1, {}, {a, b + ".partial"},
         "Failed: it did not finish; what was written is kept as " + b + ".partial [failed]"},
        {"every file complete", 1, {}, {a, b}, "finished (every file is complete; its end was not recorded)"},
        {"the second run never started", 2, {"ended 1 0 wrote 1 of 1 files"}, {a},
         "Failed: only 1 of its 2 runs ran (the program quit before the others could start); 1 files were never "
         "written [failed]"},
        {"both runs ended, one failed", 2, {"ended 1 0 wrote 1 of 1 files", "ended 2 1 wrote 0 of 1 files"}, {a},
         "Failed: wrote 0 of 1 files [failed]"},
        {"unreadable sectors", 1, {"ended 1 3 wrote 2 of 2 files; 5 unreadable sectors written as zeros"}, {a, b},
         "finished, not all of it from the source: wrote 2 of 2 files; 5 unreadable sectors written as zeros"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. The .partial file of the first case would otherwise
        // still lie there in the second, which expects complete files.
        for (const auto& f : {a, b, a + ".partial", b + ".partial"}) std::remove(f.c_str());
        for (const auto& f : c.files) WriteAt(f, 0, std::vector<uint8_t>{1});
        const std::string record = CreateExportRecord({c.what, dir.path(), c.runs, {a, b}});
        {
            // Opened for appending, to keep what CreateExportRecord wrote. The enclosing block
            // closes the stream, so the lines are in the file before it is read back.
            std::ofstream out(record, std::ios::app);
            for (const auto& line : c.ended) out << line << "\n";
        }
        auto earlier = ReadUnseenExportRecords();
        ASSERT_EQ(earlier.size(), 1u);
        EXPECT_EQ(Outcome(earlier[0]), c.outcome);
        // Without this the next case would find two unseen records and fail its size check.
        MarkExportRecordSeen(record);
    }
}
