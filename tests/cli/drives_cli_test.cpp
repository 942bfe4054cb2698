#include <gtest/gtest.h>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta::testkit;

TEST(CliDrives, ListsGptAndMbrDisks) {
    TempDir dir;
    std::string gpt = dir.File("gpt.img"), mbr = dir.File("mbr.img");
    MakeSparseFile(gpt, 32 << 20);
    MakeSparseFile(mbr, 32 << 20);
    MustRun({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8e00", "-n", "2:0:0", "-t", "2:8300", gpt});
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
        int status;
        const char* message;
    } cases[] = {
        {{"--drive", dir.File("missing.img"), "drives"}, 1, "No such file or directory"},
        {{"--drive", dir.path(), "drives"}, 1, "is a directory"},
        {{"--drive", dir.File("empty.img"), "--drive", dir.File("ok.img"), "drives"}, 1, "is empty"},
        {{"drives", "--bogus"}, 2, "bogus"},
        {{}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Binary("corvanta-cli")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = RunCommand(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The drive that did open is still listed, under its own number.
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", dir.File("empty.img"), "--drive", dir.File("ok.img"), "drives"});
    EXPECT_EQ(r.out, "0\t" + dir.File("ok.img") + "\tHard Drive 01 (1.00 MBs)\tnone\n");
}
