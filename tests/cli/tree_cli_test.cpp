/*
 * Runs the command-line program on disk images built in a temporary folder, and checks its exit
 * status, standard output and standard error separately. Each test lays out its image first and
 * then names it with --drive. What is expected comes from a golden file, from literals, or from
 * qemu-img reading the same VHD bytes. A full scan stopped by a read error must report the failure
 * and still print what it had found.
 */
#include <gtest/gtest.h>

#include <json/reader.h>

#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta::testkit;


TEST(CliTree, QuickScanOfAnLvmRepository) {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    MakeLvmDisk(disk, "sr-fresh.pv");
    // Each pair is a first extent and a count: the 10 MiB disk goes into extents 1 to 4, the 5 MiB
    // one into 5 and 6. 2048 is the sector where the partition starts.
    WriteIntoVolume(disk, 2048, {{1, 4}}, QemuDynamicVhd(dir.path(), 10 << 20, 3));
    WriteIntoVolume(disk, 2048, {{5, 2}}, QemuDynamicVhd(dir.path(), 5 << 20, 4));

    auto r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "tree", "--quick"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Golden("tree-quick-sr-fresh.txt"));
    EXPECT_NE(r.err.find("100%"), std::string::npos);

    // Without --trace nothing but the tree reaches standard output; with it, the reader's lines.
    auto traced = RunCommand({Binary("corvanta-cli"), "--drive", disk, "--trace", "tree", "--quick"});
    EXPECT_NE(traced.out.find("parse0\nparse0.1\nparse1\nparse2\nparse3\nparse4\nparsechar1\n"), std::string::npos);

    auto json = RunCommand({Binary("corvanta-cli"), "--drive", disk, "--json", "tree", "--quick"});
    ASSERT_EQ(json.status, 0);
    Json::Value tree = ParseJson(json.out);
    // The path runs through drive, partition and SR to the second disk, so index 1 must agree with
    // both the 001 in the label and the third number of ref.
    const Json::Value& vhd = tree[0]["children"][0]["children"][0]["children"][1];
    EXPECT_EQ(vhd["label"].asString(), "VHD 001 (Dynamic, 5.00 MBs)");
    EXPECT_EQ(vhd["kind"].asInt(), 5);
    EXPECT_EQ(vhd["ref"][2].asInt(), 1);
}

TEST(CliTree, BadRequests) {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    MakeSparseFile(disk, 8 << 20);
    // Status 1 is for a well-formed request this blank drive cannot meet, status 2 for options
    // that contradict each other.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"tree", "--quick", "3"}, 1, "no drive 3"},
        {{"tree", "--quick", "--partition", "0"}, 1, "no partition table"},
        {{"tree", "--quick", "--full"}, 2, "excludes"},
        {{"--json", "--trace", "tree"}, 2, "cannot be combined"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Binary("corvanta-cli"), "--drive", disk};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = RunCommand(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(CliInfo, VhdPageAgreesWithQemuImgInfo) {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    MakeLvmDisk(disk, "sr-fresh.pv");
    auto vhd = QemuDynamicVhd(dir.path(), 10 << 20, 3);
    WriteAt(dir.File("made.vhd"), 0, vhd);
    WriteIntoVolume(disk, 2048, {{1, 4}}, vhd);

    auto qemu = RunCommand({"qemu-img", "info", "--output=json", dir.File("made.vhd")});
    ASSERT_EQ(qemu.status, 0) << qemu.err;
    auto page = RunCommand({Binary("corvanta-cli"), "--drive", disk, "--json", "info", "0/0/0"});
    ASSERT_EQ(page.status, 0) << page.err;
    Json::Value q = ParseJson(qemu.out), p = ParseJson(page.out);
    // Returns a copy of the first row with this caption. A missing row gives a null value, which
    // reads as 0 or an empty string, so the comparisons below fail instead of passing unnoticed.
    auto row = [&](int group, const std::string& caption) {
        for (const auto& r : p["groups"][group]["rows"])
            if (r["caption"].asString() == caption) return r;
        return Json::Value();
    };
    EXPECT_EQ(row(2, "Current Size")["sectors"].asUInt64() * 512, q["virtual-size"].asUInt64());
    EXPECT_EQ(row(0, "Total Capacity")["sectors"].asUInt64() * 512, q["virtual-size"].asUInt64());
    EXPECT_EQ(row(1, "Block Size")["number"].asUInt64(), q["cluster-size"].asUInt64());
    EXPECT_EQ(row(2, "Creator Application")["value"].asString(), "qem2");  // qemu marks force_size images so
    EXPECT_EQ(row(0, "Type")["value"].asString(), "Dynamic (0x03)");
}

TEST(CliTree, FullScanThatMeetsABadSector) {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    MakeSparseFile(disk, 600 << 20);
    WriteAt(disk, 1 << 20, QemuDynamicVhd(dir.path(), 6 << 20, 5));
    // 300 MiB is sector 614400, so this is sector 614403. The image at 1 MiB lies in the first
    // chunk and is found before the read fails.
    uint64_t bad = (300ull << 20) / 512 + 3;  // in the second 256 MiB chunk
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "tree", "--full"}, "",
                        {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(bad)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sector " + std::to_string(bad) + " cannot be read"), std::string::npos) << r.err;
    // The image found before the bad sector is listed, with its details.
    EXPECT_NE(r.out.find("    SR 000 (Full Scan 600.00 MBs)\n      VHD 000 (Dynamic, 6.00 MBs)\n"), std::string::npos)
        << r.out;
}
