/*
 * Runs the command-line tool on disk images made on the spot and checks how it lists, numbers and
 * refuses drives. Images come from partitioning tools, from sparse files or from the tool's own
 * demo command, and are passed with repeated --drive options whose order sets the drive numbers.
 * Output is compared as whole text where the layout matters, and by fragments or parsed JSON
 * elsewhere.
 */
#include <gtest/gtest.h>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta::testkit;

TEST(CliDrives, ListsGptAndMbrDisks) {
    TempDir dir;
    std::string gpt = dir.File("gpt.img"), mbr = dir.File("mbr.img");
    MakeSparseFile(gpt, 32 << 20);
    MakeSparseFile(mbr, 32 << 20);
    // The image has 65536 sectors. The first partition takes 16384 from sector 2048, so the second
    // starts at 18432. It runs to 65502, the last sector before the backup GPT, which makes 65502
    // - 18432 + 1 = 47071 sectors.
    MustRun({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8e00", "-n", "2:0:0", "-t", "2:8300", gpt});
    // The type 5 entry is an extended partition that merely contains the one at 10240. The
    // expected list leaves it out, so the inner partition becomes number 001.
    MustRun({"sfdisk", "-q", mbr}, "label: dos\nstart=2048, size=4096, type=8e\nstart=8192, size=20480, type=5\n"
                                   "start=10240, size=2048, type=83\n");
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", gpt, "--drive", mbr, "drives"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected = "0\t" + gpt + "\tHard Drive 00 (32.00 MBs)\tGPT\n"
                           "  GUID Partition 000\t2048\t16384\tLinux LVM\n"
                           "  GUID Partition 001\t18432\t47071\tLinux files*\n"
                           "1\t" + mbr + "\tHard Drive 01 (32.00 MBs)\tMBR\n"
                           "  MBR Partition 000\t2048\t4096\tLinux LVM\n"
                           "  MBR Partition 001\t10240\t2048\tLinux files*\n";
    EXPECT_EQ(r.out, expected);
}

TEST(CliDrives, ErrorsAndExitCodes) {
    TempDir dir;
    MakeSparseFile(dir.File("empty.img"), 0);
    MakeSparseFile(dir.File("ok.img"), 1 << 20);
    struct Case {
        std::vector<std::string> args;
        // 1 when a drive cannot be opened, even if another one can; 2 when the command line itself
        // is wrong.
        int status;
        const char* message;
    } cases[] = {
        {{"--drive", dir.File("missing.img"), "drives"}, 1, "No such file or directory"},
        // A folder is a drive of disk files; a device that is no disk is refused.
        {{"--drive", "/dev/null", "drives"}, 1, "is neither a block device nor a regular file"},
        {{"--drive", dir.File("empty.img"), "--drive", dir.File("ok.img"), "drives"}, 1, "is empty"},
        {{"drives", "--bogus"}, 2, "bogus"},
        {{}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Binary("corvanta-cli")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = RunCommand(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        // An empty message is found in any text, so the case without arguments tests the exit
        // status alone.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The drive that did open is still listed, under its own number.
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", dir.File("empty.img"), "--drive", dir.File("ok.img"), "drives"});
    // Whole-text equality also proves that the empty image gets no line of its own on standard
    // output.
    EXPECT_EQ(r.out, "1\t" + dir.File("ok.img") + "\tHard Drive 01 (1.00 MBs)\tnone\n");
}

TEST(CliDrives, OneNumberForADriveEverywhere) {
    // Drive 0 cannot be opened; drive 1 keeps its number in its label, in `drives`,
    // in node addresses and in JSON.
    TempDir dir;
    std::string demo = dir.File("demo.img");
    MustRun({Binary("corvanta-cli"), "demo", demo});
    std::vector<std::string> map = {Binary("corvanta-cli"), "--drive", dir.File("missing.img"), "--drive", demo};
    auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = map;
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv);
    };
    EXPECT_EQ(run({"drives"}).out.substr(0, 2), "1\t");
    auto tree = run({"tree", "--quick", "1"});
    EXPECT_NE(tree.out.find("Hard Drive 01"), std::string::npos) << tree.out;
    auto info = run({"info", "1/0/0"});
    EXPECT_EQ(info.status, 0) << info.err;  // drive 0 could not be opened, but it is not asked about
    EXPECT_NE(info.out.find("Name: VHD 000"), std::string::npos) << info.err;
    auto none = run({"info", "0/0/0"});
    EXPECT_NE(none.err.find("there is no drive 0"), std::string::npos) << none.err;
    // Positions in the JSON arrays count just the drives that opened, so element 0 here carries
    // drive number 1.
    Json::Value nodes = ParseJson(run({"--json", "tree"}).out);
    EXPECT_EQ(nodes[0]["children"][0]["ref"][0].asInt(), 1);
    EXPECT_EQ(ParseJson(run({"--json", "drives"}).out)[0]["drive"].asInt(), 1);
}
