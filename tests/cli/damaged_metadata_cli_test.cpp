// Metadata text that cannot be parsed: a string of the newest copy cut short (as a
// crash mid-write leaves it, checksums mended). Without an older whole copy the
// scan says where the metadata could not be read; with one it reads that copy,
// says so, marks every disk listed from it and makes their exports exit 3.

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(DamagedMetadata, ACutNewestCopyWithoutAnOlderOneIsReportedWhereItLies) {
    TempDir dir;
    std::string disk = dir.File("demo.img");
    MustRun({Binary("corvanta-cli"), "demo", disk});
    // The demo's two repositories (GPT partitions 0 and 1) each hold one copy.
    for (uint64_t partition : {2048ull, 133120ull}) {
        SCOPED_TRACE(partition);
        std::string copy = dir.File("copy.img");
        fs::copy_file(disk, copy, fs::copy_options::overwrite_existing);
        CutNewestMetadataCopy(copy, partition, "logical_volumes", "creation_host = \"corv", 5);
        auto r = RunCli(copy, {"tree", "--quick"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "sectors " + std::to_string(partition) + " to")) << r.err;
        EXPECT_TRUE(Contains(r.err, "is cut short (line ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "at drive sector " + std::to_string(partition + 9))) << r.err;
        EXPECT_FALSE(Contains(r.err, "file system cannot be opened")) << r.err;
    }
}

TEST(DamagedMetadata, AnOlderWholeCopyIsReadAndEveryDiskFromItMarked) {
    TempDir dir;
    std::string disk = dir.File("ring.img");
    MakeLvmDisk(disk, "sr-ring.pv");
    std::vector<uint8_t> raw;
    std::vector<uint8_t> dynamic = QemuDynamicVhd(dir.path(), 24 << 20, 7, &raw);
    WriteIntoVolume(disk, 2048, {{6, 3}, {11, 2}}, dynamic);
    auto before = RunCli(disk, {"tree", "--quick"});
    ASSERT_EQ(before.status, 0) << before.err;

    std::string seqno = CutNewestMetadataCopy(disk, 2048, "logical_volumes", "creation_host = \"", 3);
    // The ring holds every earlier copy; the one read is the newest whole copy older
    // than the cut one.
    const uint64_t newest = std::stoull(seqno.substr(8));
    auto r = RunCli(disk, {"tree", "--quick"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, before.out);
    EXPECT_TRUE(Contains(r.err, "warning: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "seqno " + std::to_string(newest) + ", at drive sector")) << r.err;
    EXPECT_TRUE(Contains(r.err, "the older copy seqno " + std::to_string(newest - 1) + " was read instead")) << r.err;

    auto info = RunCli(disk, {"info", "0/0/0"});
    EXPECT_TRUE(Contains(info.out, "Warning: listed from an older metadata copy")) << info.out;
    std::string out = dir.File("out");
    fs::create_directory(out);
    auto exported = RunCli(disk, {"export", "img", "0/0/0", "--to", out});
    EXPECT_EQ(exported.status, 3) << exported.err;
    EXPECT_TRUE(Contains(exported.err, "older metadata copy")) << exported.err;
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == raw);  // written all the same
}
