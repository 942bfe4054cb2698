// A dying drive imaged by real GNU ddrescue: the bytes its map does not mark rescued
// are never exported as data, whatever the image holds there.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "storage/rescue_maps.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

class RescueImage : public ::testing::Test {
protected:
    void SetUp() override {
        MustRun({Binary("corvanta-cli"), "demo", demo});
        // The raw disk VHD 003 as the sound drive gives it, and where its volume lies.
        fs::create_directory(dir.File("ref"));
        auto ref = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "img", "0/0/3", "--to", dir.File("ref")});
        ASSERT_EQ(ref.status, 0) << ref.err;
        reference = ReadAll(dir.File("ref/VHD003.img"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ref.err, m, std::regex(" raw 0 1 1 (\\d+) (\\d+) ")));
        first = (std::stoull(m[1]) << 32) + std::stoull(m[2]);
        // ddrescue meets 64 bad sectors 2 MiB into that disk (its test mode reads the
        // sound image and fails where its own map says).
        const uint64_t bad = (first + 4096) * 512;
        FILE* f = std::fopen(dir.File("failing.map").c_str(), "w");
        std::fprintf(f, "0 +\n0 0x%llx +\n0x%llx 0x8000 -\n0x%llx 0x%llx +\n", (unsigned long long)bad,
                     (unsigned long long)bad, (unsigned long long)(bad + 0x8000),
                     (unsigned long long)(fs::file_size(demo) - bad - 0x8000));
        std::fclose(f);
        auto r = RunCommand({"ddrescue", "-q", "--test-mode=" + dir.File("failing.map"), demo, image, map});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    TempDir dir;
    std::string demo = dir.File("demo.img"), image = dir.File("image.img"), map = dir.File("image.map");
    std::vector<uint8_t> reference;
    uint64_t first = 0;
};

TEST_F(RescueImage, UnrescuedBytesAreUnreadableNeverData) {
    // Without its map the image's zeros pass for data.
    fs::create_directory(dir.File("plain"));
    EXPECT_EQ(RunCommand({Binary("corvanta-cli"), "--drive", image, "export", "img", "0/0/3", "--to", dir.File("plain")}).status, 0);
    // With it, the 64 sectors are said and written as zeros, everything else exact.
    fs::create_directory(dir.File("mapped"));
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "export", "img", "0/0/3", "--to", dir.File("mapped")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("64 unreadable sectors"), std::string::npos) << r.err;
    std::vector<uint8_t> got = ReadAll(dir.File("mapped/VHD003.img"));
    std::vector<uint8_t> expected = reference;
    std::fill(expected.begin() + 4096 * 512, expected.begin() + 4160 * 512, uint8_t(0));
    EXPECT_TRUE(got == expected);
    // The drive's page gives the map's figures.
    auto page = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "info", "0"}).out;
    for (const std::string& row : {std::string("Rescue Map"), "  Map File: " + map, std::string("  Unrescued Areas: 1"),
                                   "  Largest Unrescued Area: 64 sectors from sector " + std::to_string(first + 4096)})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    // The disk's page counts the 64 in its volume, its partition's those in it.
    auto disk = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "info", "0/0/3"}).out;
    EXPECT_NE(disk.find("  Unrescued Sectors: 64 of "), std::string::npos) << disk;
    auto part = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "info", "0/0/3/0"}).out;
    EXPECT_NE(part.find("  Unrescued Sectors: 64 of "), std::string::npos) << part;
    auto sound = RunCommand({Binary("corvanta-cli"), "--drive", image, "info", "0/0/3"}).out;
    EXPECT_EQ(sound.find("Unrescued"), std::string::npos) << sound;
}

TEST_F(RescueImage, TheFullScanGoesOnPastTheHolesTheMapDeclares) {
    auto sound = RunCommand({Binary("corvanta-cli"), "--drive", demo, "tree", "--full"});
    ASSERT_EQ(sound.status, 0) << sound.err;
    auto mapped = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "tree", "--full"});
    // Every image is found; what could not be looked at is said, with exit 1.
    EXPECT_EQ(mapped.status, 1) << mapped.err;
    EXPECT_EQ(mapped.out, sound.out);
    const uint64_t bad = first + 4096;
    EXPECT_NE(mapped.err.find("sectors " + std::to_string(bad) + " to " + std::to_string(bad + 63) + " were not rescued"),
              std::string::npos)
        << mapped.err;
}

TEST_F(RescueImage, MapsThatCannotBeUsedAreRefused) {
    auto cli = [&](std::vector<std::string> args) { args.insert(args.begin(), Binary("corvanta-cli")); return RunCommand(args); };
    // A map before any --drive, a malformed one, a map with a folder.
    EXPECT_EQ(cli({"--map", map, "--drive", image, "tree"}).status, 2);
    FILE* f = std::fopen(dir.File("bad.map").c_str(), "w");
    std::fprintf(f, "# ddrescue\n0 +\n0 0x200 x\n");
    std::fclose(f);
    auto bad = cli({"--drive", image, "--map", dir.File("bad.map"), "tree"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("bad.map: line 3"), std::string::npos) << bad.err;
    EXPECT_EQ(cli({"--drive", dir.path(), "--map", map, "tree"}).status, 1);
    // The map is no output either.
    auto onto = cli({"--drive", image, "--map", map, "export", "volume", "0/0/3", "--to", map, "--force"});
    EXPECT_EQ(onto.status, 1);
    EXPECT_NE(onto.err.find("is the rescue map of drive 0"), std::string::npos) << onto.err;
    // A sibling refuses a map that changed since the front end read it.
    setenv("CORVANTA_MAP_7", map.c_str(), 1);
    setenv("CORVANTA_MAP_ID_7", "1:2:3", 1);
    std::string error;
    EXPECT_FALSE(RescueMapOf(7, &error));
    EXPECT_NE(error.find("has changed since it was given"), std::string::npos) << error;
    unsetenv("CORVANTA_MAP_7");
    unsetenv("CORVANTA_MAP_ID_7");
}

// A raw disk whose ext4 partition holds a 4 MiB file, with 64 sectors in the middle
// of the file unrescued: the report names the disk, the partition and the file.
TEST(Damage, NamesTheDiskThePartitionAndTheFileTheHolesTouch) {
    TempDir dir;
    const std::string files = dir.File("files"), part = dir.File("part.img"), raw = dir.File("raw.img");
    fs::create_directories(files);
    std::vector<uint8_t> big(4 << 20);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i / 512 * 13 + 7);
    WriteAt(files + "/big.bin", 0, big);
    WriteAt(files + "/small.txt", 0, std::vector<uint8_t>{'h', 'i', '\n'});
    MustRun({"mkfs.ext4", "-q", "-F", "-b", "4096", "-d", files, part, "10M"});
    MakeSparseFile(raw, 12 << 20);
    MustRun({"sfdisk", "-q", raw}, "label: dos\nstart=2048, type=83\n");
    WriteAt(raw, 1 << 20, ReadAll(part));
    const std::string disk = dir.File("disk.img");
    const std::vector<uint64_t> at =
        LayLvmRepository(disk, "VG_XenStorage-3a2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b", {{"LV-3a2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1c", ReadAll(raw)}});
    // 64 sectors 6 MiB into the partition: inside the file's data (mkfs.ext4 puts it from 4.7 MiB on); 8 of the
    // disk's sectors before its partition; 8 of the repository's free space behind its last extent; the last 8
    // sectors of the drive (the GPT's copy), in no repository.
    const uint64_t bad = (at[0] + 2048 + 12288) * 512, sectors = fs::file_size(disk) / 512;
    const std::vector<std::pair<uint64_t, uint64_t>> holes = {
        {(at[0] + 100) * 512, 4096}, {bad, 0x8000}, {(sectors - 34 - 100) * 512, 4096}, {(sectors - 8) * 512, 4096}};
    std::string text = "0 +\n";
    uint64_t pos = 0;
    for (const auto& [offset, length] : holes) {
        text += std::to_string(pos) + " " + std::to_string(offset - pos) + " +\n" + std::to_string(offset) + " " +
                std::to_string(length) + " -\n";
        pos = offset + length;
    }
    if (pos < sectors * 512) text += std::to_string(pos) + " " + std::to_string(sectors * 512 - pos) + " +\n";
    const std::string map = dir.File("disk.map");
    WriteAt(map, 0, std::vector<uint8_t>(text.begin(), text.end()));
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "--map", map, "damage", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string first = std::to_string(at[0] + 100), last = std::to_string(sectors - 8);
    for (const std::string& line :
         {std::string("SR 000 VHD 000 (0/0/0): 72 sectors cannot be read"), std::string("Partition 000 (ext4): 64 sectors"),
          std::string("/big.bin: 32768 bytes"), std::string("virtual sectors 100-107: before Partition 000: no file"),
          // Every area by its drive sectors, each with what it touches.
          "sectors " + first + "-" + std::to_string(at[0] + 107) + " (8): SR 000: VHD 000 (LV-",
          "sectors " + std::to_string(sectors - 134) + "-" + std::to_string(sectors - 127) + " (8): free space of SR 000",
          "sectors " + last + "-" + std::to_string(sectors - 1) + " (8): outside every repository"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("small.txt"), std::string::npos) << r.out;
    auto json = ParseJson(RunCommand({Binary("corvanta-cli"), "--drive", disk, "--map", map, "--json", "damage", "0"}).out);
    EXPECT_EQ(json[0]["disks"][0]["partitions"][0]["entries"][0]["path"].asString(), "/big.bin");
    EXPECT_TRUE(json[0]["complete"].asBool());
    // Without a map there is nothing to report on.
    EXPECT_EQ(RunCommand({Binary("corvanta-cli"), "--drive", disk, "damage", "0"}).status, 1);
}

// Rounds of real ddrescue, each rescuing the domain a rescue plan wrote, end in an
// image from which the chosen disk (a differencing VHD with its parent) exports
// exactly, having rescued little more than it needs.
TEST(RescuePlan, RoundsOfDdrescueEndInAnImageTheDiskExportsFromExactly) {
    TempDir dir;
    const std::string dying = dir.File("dying.img"), image = dir.File("image.img"), map = dir.File("image.map"),
                      domain = dir.File("domain");
    MustRun({Binary("corvanta-cli"), "demo", dying});
    const uint64_t size = fs::file_size(dying);
    auto first = RunCommand({Binary("corvanta-cli"), "rescue-plan", "--size", std::to_string(size), "--to", domain});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("another round"), std::string::npos) << first.out;
    bool complete = false;
    int rounds = 0;
    while (!complete && rounds < 12) {
        ++rounds;
        ASSERT_EQ(RunCommand({"ddrescue", "-q", "-m", domain, dying, image, map}).status, 0);
        auto plan = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "--json", "rescue-plan", "0/0/1",
                                "--to", domain, "--force"});
        ASSERT_EQ(plan.status, 0) << plan.err;
        complete = ParseJson(plan.out)["complete"].asBool();
    }
    EXPECT_TRUE(complete) << "after " << rounds << " rounds";
    ASSERT_EQ(RunCommand({"ddrescue", "-q", "-m", domain, dying, image, map}).status, 0);
    fs::create_directory(dir.File("sound"));
    fs::create_directory(dir.File("rescued"));
    ASSERT_EQ(RunCommand({Binary("corvanta-cli"), "--drive", dying, "export", "img", "0/0/1", "--to", dir.File("sound")}).status, 0);
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "export", "img", "0/0/1", "--to", dir.File("rescued")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(dir.File("sound/VHD001.img")) == ReadAll(dir.File("rescued/VHD001.img")));
    // Rescued: the structures and the two images' blocks, a small share of the drive.
    auto log = RunCommand({"ddrescuelog", "-t", map}).out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, std::regex("rescued: +[0-9]+ [kMG]?B, +in +[0-9]+ area\\(s\\) +\\( *([0-9.]+)%\\)"))) << log;
    EXPECT_LT(std::stod(m[1]), 20.0) << log;
}

// What remains is said in bytes still to rescue, and when ddrescue has tried it all and
// failed ('-'), the round that retries it is named instead of the same plan for ever.
TEST(RescuePlan, WhatRemainsAndWhetherItWasTriedAreSaid) {
    TempDir dir;
    const std::string image = dir.File("image.img"), map = dir.File("image.map"), domain = dir.File("domain");
    MustRun({Binary("corvanta-cli"), "demo", image});
    const uint64_t size = fs::file_size(image);
    struct Case {
        char status;
        const char* says;
        bool retry;
    };
    for (const Case& c : {Case{'?', "another round", false}, Case{'-', "ddrescue -r1 -m " , true}}) {
        // All rescued but sectors 2-3, which every plan holds (the GPT's first entries).
        const std::string text = "0 +\n0x0 0x400 +\n0x400 0x400 " + std::string(1, c.status) + "\n0x800 " +
                                 std::to_string(size - 0x800) + " +\n";
        WriteAt(map, 0, std::vector<uint8_t>(text.begin(), text.end()));
        auto plan = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "--json", "rescue-plan", "0",
                                "--to", domain, "--force"});
        ASSERT_EQ(plan.status, 0) << plan.err;
        const Json::Value v = ParseJson(plan.out);
        EXPECT_FALSE(v["complete"].asBool());
        EXPECT_EQ(v["remaining"].asUInt64(), 1024u);
        EXPECT_EQ(v["retry"].asBool(), c.retry);
        EXPECT_NE(plan.err.find(c.says), std::string::npos) << plan.err;
        EXPECT_NE(plan.err.find("1024 bytes still to rescue"), std::string::npos) << plan.err;
    }
    // Nothing unrescued and no node named: complete as far as the structures go, and said so.
    const std::string whole = "0 +\n0x0 " + std::to_string(size) + " +\n";
    WriteAt(map, 0, std::vector<uint8_t>(whole.begin(), whole.end()));
    fs::resize_file(map, whole.size());
    auto plan = RunCommand({Binary("corvanta-cli"), "--drive", image, "--map", map, "rescue-plan", "0", "--to", domain,
                            "--force"});
    ASSERT_EQ(plan.status, 0) << plan.err;
    EXPECT_NE(plan.out.find("the repositories' structures are rescued; name disks or files"), std::string::npos) << plan.out;
    // Standard output and standard error are separate here: the line is on both, once each.
    EXPECT_EQ(plan.out.find("still to rescue"), plan.out.rfind("still to rescue"));
}

}  // namespace
