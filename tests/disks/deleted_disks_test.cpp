// Disks the newest metadata no longer lists. sr-deleted.pv is real lvm2 writing a
// repository, removing VHD-a (extents 1-2) and VHD-b (3-5), then placing VHD-d on
// extent 4, in B's middle; sr-destroyed.pv is the same volume after vgremove and
// pvremove. Every deleted disk must read as it was where its extents were not
// reused, and as unreadable (never the newer disk's bytes) where they were.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include "names/mgt_image.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

// First sector of the partition; WriteAt takes bytes, so it is multiplied by 512 there.
constexpr uint64_t kPart = 2048;
const std::string kA = "a0a0a0a0-0000-4000-8000-00000000000a";
const std::string kB = "b0b0b0b0-0000-4000-8000-00000000000b";
const std::string kC = "c0c0c0c0-0000-4000-8000-00000000000c";
const std::string kD = "d0d0d0d0-0000-4000-8000-00000000000d";

// Every test calls Lay before it runs the program. GoogleTest makes a new fixture for each test,
// so the folder, the image and the export counter start afresh.
class DeletedDisks : public ::testing::Test {
protected:
    // Puts real VHDs into the extents that the captured metadata gives them. Each disk has its own
    // seed, so bytes taken from the wrong disk do not match, and the raw vectors keep the contents
    // that exports are compared with.
    void Lay(const std::string& capture) {
        MakeLvmDisk(disk, capture);
        vhdA = QemuDynamicVhd(dir.path(), 6 << 20, 0x21, &rawA);
        vhdB = QemuDynamicVhd(dir.path(), 8 << 20, 0x42, &rawB);
        vhdC = QemuDynamicVhd(dir.path(), 2 << 20, 0x63, &rawC);
        vhdD = QemuDynamicVhd(dir.path(), 2 << 20, 0x84, &rawD);
        WriteIntoVolume(disk, kPart, {{1, 2}}, vhdA);
        WriteIntoVolume(disk, kPart, {{3, 3}}, vhdB);
        WriteIntoVolume(disk, kPart, {{6, 1}}, vhdC);
        // This write has to follow B's: in the other order B would cover extent 4 again and D
        // would be the damaged disk.
        WriteIntoVolume(disk, kPart, {{4, 1}}, vhdD);  // over B's middle, as lvm2 allowed
    }

    CommandResult Cli(std::vector<std::string> args) { return RunCli(disk, std::move(args)); }

    // Exports one disk into a new numbered folder, so the first directory entry is the image just
    // written. A wrong status is recorded but does not stop the test; an export that writes no
    // file returns an empty vector, which then fails the comparison.
    std::vector<uint8_t> ExportImg(const std::string& node, int status, std::string* err = nullptr) {
        std::string out = dir.File("out-" + std::to_string(++exports));
        fs::create_directory(out);
        auto r = Cli({"export", "img", node, "--to", out});
        EXPECT_EQ(r.status, status) << node << "\n" << r.err;
        if (err) *err = r.err;
        for (const auto& e : fs::directory_iterator(out)) return ReadAll(e.path());
        return {};
    }

    // Has to stay above disk, whose initializer calls dir.File; members are initialized in the
    // order they are declared.
    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::vector<uint8_t> vhdA, rawA, vhdB, rawB, vhdC, rawC, vhdD, rawD;
    int exports = 0;
};

TEST_F(DeletedDisks, AreListedAfterTheLiveOnesNewestVersionFirst) {
    Lay("sr-deleted.pv");
    auto tree = Cli({"tree", "--quick"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    // D in extent 4 and C in extent 6 are the live disks 000 and 001. B comes before A because
    // seqno 6 was the last to list it, against seqno 5 for A.
    for (const std::string line : {"    SR 000 (LVM ", "      VHD 000 (Dynamic, 2.00 MBs)\n", "      VHD 001 (Dynamic, 2.00 MBs)\n",
                                    "      VHD 002 (Dynamic, 8.00 MBs) (deleted)\n", "      VHD 003 (Dynamic, 6.00 MBs) (deleted)\n"})
        EXPECT_NE(tree.out.find(line), std::string::npos) << line << "\n" << tree.out;
    auto json = ParseJson(Cli({"--json", "tree", "--quick"}).out);
    const Json::Value& disks = json[0]["children"][0]["children"][0]["children"];
    ASSERT_EQ(disks.size(), 4u);
    // Indices 1 and 2 are the last live disk and the first deleted one, the two sides of the
    // border.
    EXPECT_FALSE(disks[1]["deleted"].asBool());
    EXPECT_TRUE(disks[2]["deleted"].asBool());

    // The metadata volume freed B's slot when B was deleted; its names stay in it.
    std::string mgt = MgtHeader(2048 + 2048) + MgtRecord("5d0e1f2a-3b4c-4d5e-8f60-718293a4b5c6", "Local storage", "") +
                      MgtSlot("web01 disk 0", "", VdiTags(kC)) + MgtSlot("old web disk", "", VdiTags(kB, "0", "", "1"));
    // Extent 0 holds the metadata volume. The tree above was printed without names, so it has to
    // be run again after this write to pick them up.
    WriteIntoVolume(disk, kPart, {{0, 1}}, std::vector<uint8_t>(mgt.begin(), mgt.end()));
    tree = Cli({"tree", "--quick"});
    EXPECT_NE(tree.out.find("VHD 002 (Dynamic, 8.00 MBs) (deleted) old web disk\n"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("VHD 001 (Dynamic, 2.00 MBs) web01 disk 0\n"), std::string::npos) << tree.out;

    auto b = Cli({"info", "0/0/2"}).out;
    // Extents are 8192 sectors long and B starts in extent 3, so extent 4, which D took, is
    // sectors 8192 to 16383 of B's volume.
    for (const std::string& row : std::vector<std::string>{"Location: VHD-" + kB, "Deleted: yes, last listed by metadata seqno 6",
                                   "sectors 8192-16383: overwritten since version 8 by VHD-" + kD})
        EXPECT_NE(b.find(row), std::string::npos) << row << "\n" << b;
    EXPECT_NE(Cli({"info", "0/0/3"}).out.find("last listed by metadata seqno 5"), std::string::npos);

    // Hidden on request, the live numbers unchanged.
    auto hidden = Cli({"tree", "--quick", "--no-deleted"}).out;
    EXPECT_EQ(hidden.find("(deleted)"), std::string::npos) << hidden;
    EXPECT_NE(hidden.find("VHD 001 (Dynamic, 2.00 MBs)"), std::string::npos) << hidden;
}

// B's VHD holds blocks 0, 2 and 3; block 3 lay at volume sectors 8198-12294, in
// extent 4, which D took: the MiB of B's data there reads as zeros, and every other
// sector is B's own.
void ExpectBLessWhatDTook(const std::vector<uint8_t>& b, const std::vector<uint8_t>& rawB) {
    // Equal sizes keep the sector-by-sector comparison below inside both buffers.
    ASSERT_EQ(b.size(), rawB.size());
    size_t zeros = 0;
    for (size_t s = 0; s < b.size() / 512; ++s) {
        const uint8_t* got = b.data() + s * 512;
        // A sector that is zero in B's own disk also matches here, so it is not counted as lost.
        if (std::memcmp(got, rawB.data() + s * 512, 512) == 0) continue;
        EXPECT_TRUE(std::all_of(got, got + 512, [](uint8_t x) { return x == 0; })) << "sector " << s << " is neither B's nor zeros";
        // Blocks are 4096 sectors, so block 3 starts at virtual sector 12288. The last six sectors
        // of block 2 lie in extent 4 too, but they get past the comparison above only if B held
        // data there.
        EXPECT_GE(s, 12288u) << "sector " << s << " of a block that was not overwritten";
        ++zeros;
    }
    // A MiB is 2048 sectors. Without a lower bound the check would also pass if nothing had been
    // lost.
    EXPECT_GT(zeros, 2000u);
    // The loop accepts sectors that equal B's own data, so this is what proves that none of block
    // 3 was returned from the reused extent.
    EXPECT_TRUE(std::all_of(b.begin() + 12288 * 512, b.end(), [](uint8_t x) { return x == 0; }));
}

TEST_F(DeletedDisks, ExportExactlyWhereNotReusedAndZerosWhereAnotherDiskNowLies) {
    Lay("sr-deleted.pv");
    EXPECT_TRUE(ExportImg("0/0/3", 0) == rawA);
    std::string err;
    ExpectBLessWhatDTook(ExportImg("0/0/2", 3, &err), rawB);
    // The range of zeros expected below starts before block 3: block 2's data begins at volume
    // sector 4102, so extent 4, from sector 8192, cuts it at virtual sector 8192 + 4090 = 12282.
    EXPECT_NE(err.find("overwritten since version 8 by VHD-" + kD), std::string::npos) << err;
    // What reads as zeros, in the disk's own terms: its virtual sectors, and why.
    EXPECT_NE(err.find("sectors read as zeros: virtual sectors 12282-16383: overwritten since"), std::string::npos) << err;
    EXPECT_NE(err.find("overwritten since metadata version 8 by VHD-" + kD), std::string::npos) << err;
    // The reused extent is still within B's volume, so the message must not give the wrong reason
    // for the zeros.
    EXPECT_EQ(err.find("outside the image's volume"), std::string::npos) << err;
    // Save All takes the live disks unless asked.
    std::string all = dir.File("all"), withDeleted = dir.File("all-deleted");
    fs::create_directory(all);
    fs::create_directory(withDeleted);
    EXPECT_EQ(Cli({"export", "all", "0/0", "--to", all}).status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(all), fs::directory_iterator()), 2);
    // Status 3 comes from B, whose export is incomplete; all four files are written all the same.
    EXPECT_EQ(Cli({"export", "all", "0/0", "--to", withDeleted, "--deleted"}).status, 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(withDeleted), fs::directory_iterator()), 4);
}

TEST_F(DeletedDisks, TheMountReadsOverwrittenSectorsAsUnreadable) {
    Lay("sr-deleted.pv");
    std::string folder = dir.File("mnt");
    fs::create_directory(folder);
    int pid = StartInBackground({Binary("corvanta-cli"), "--drive", disk, "mount", "0/0/2", folder}, dir.File("mount.err"));
    ASSERT_GT(pid, 0);
    std::string image = folder + "/disk.img";
    // The mount runs in another process, so the test waits for the image to appear, at most 200
    // times 50 ms, or 10 seconds.
    for (int i = 0; i < 200 && !fs::exists(image); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << RunCommand({"cat", dir.File("mount.err")}).out;
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(pread(fd, sector.data(), 512, 12288 * 512), -1);  // B's block in the extent D took
    // errno has to be checked before another call can change it.
    EXPECT_EQ(errno, EIO);
    // Virtual sector 2048 is in block 0, which lies in extent 3 and is still B's.
    EXPECT_EQ(pread(fd, sector.data(), 512, 2048 * 512), 512);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), rawB.begin() + 2048 * 512));
    // An open file would keep the mount busy. Unmounting lets the background process end, and only
    // then can waitpid return.
    close(fd);
    RunCommand({"fusermount3", "-u", folder});
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

TEST_F(DeletedDisks, AFullScanNeverPassesOffAnotherVolumesBytes) {
    Lay("sr-deleted.pv");
    auto tree = Cli({"tree", "--full"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    int b = -1;
    // A full scan need not number the disks as the quick one does, so B is looked up by its
    // location.
    for (int v = 0; v < 4; ++v) {
        auto page = Cli({"info", "0/0/" + std::to_string(v), "--full"}).out;
        if (page.find("Location: VHD-" + kB) == std::string::npos) continue;
        b = v;
        EXPECT_NE(page.find("Volume: the volume VHD-" + kB + ", deleted: last listed by metadata seqno 6"), std::string::npos) << page;
    }
    // Without this stop, the export below would ask for disk -1.
    ASSERT_GE(b, 0) << tree.out;
    std::string out = dir.File("full");
    fs::create_directory(out);
    // The number was found with --full, so the export needs --full as well to mean the same disk.
    auto r = Cli({"export", "img", "0/0/" + std::to_string(b), "--full", "--to", out});
    EXPECT_EQ(r.status, 3) << r.err;
    ExpectBLessWhatDTook(ReadAll(out + "/VHD00" + std::to_string(b) + ".img"), rawB);
}

TEST_F(DeletedDisks, AFullScanFindsTheDisksOfARepositoryMadeAgainOverTheirs) {
    Lay("sr-deleted.pv");
    std::vector<uint8_t> rawE;
    // Extent 9 is clear of the other disks, and E is never entered in the metadata, so only its
    // own bytes can lead to it.
    WriteIntoVolume(disk, kPart, {{9, 1}}, QemuDynamicVhd(dir.path(), 2 << 20, 0xA5, &rawE));
    // The first MiBs zeroed and a new volume group written: the old ring is gone.
    WriteAt(disk, kPart * 512, std::vector<uint8_t>(1 << 20, 0));
    // Has to come after the zeroing, which would otherwise wipe the new metadata too.
    LayCapture(disk, kPart, "sr-fresh.pv");
    auto tree = Cli({"tree", "--full"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    std::string out = dir.File("remade");
    fs::create_directory(out);
    bool found = false;
    for (int v = 0; v < 5 && !found; ++v) {
        auto r = Cli({"export", "img", "0/0/" + std::to_string(v), "--full", "--to", out, "--force"});
        // The status is tested first, so the file is read only after an export that succeeded.
        // Numbers that fail or hold another disk are passed over.
        found = r.status == 0 && ReadAll(out + "/VHD00" + std::to_string(v) + ".img") == rawE;
        // Its page says where it lies and that no metadata lists it.
        if (found) {
            auto page = Cli({"info", "0/0/" + std::to_string(v), "--full"}).out;
            EXPECT_NE(page.find("where no version of the drive's metadata lists a volume"), std::string::npos) << page;
            EXPECT_NE(page.find("Volume: drive sectors "), std::string::npos) << page;
        }
    }
    EXPECT_TRUE(found) << tree.out;
}

TEST_F(DeletedDisks, ADestroyedRepositoryListsItsDisksWithOrWithoutItsAreaHeader) {
    for (bool headerGone : {false, true}) {
        SCOPED_TRACE(headerGone ? "header gone" : "header kept");
        // Lays the whole image again, so the second round does not depend on what the first one
        // left.
        Lay("sr-destroyed.pv");
        // The LVM metadata area header is at byte 4096 of the physical volume, which is sector 8
        // of the partition.
        if (headerGone) WriteAt(disk, (kPart + 8) * 512, std::vector<uint8_t>(512, 0));
        auto tree = Cli({"tree", "--quick"});
        ASSERT_EQ(tree.status, 0) << tree.err;
        EXPECT_NE(tree.out.find("SR 000 (LVM destroyed "), std::string::npos) << tree.out;
        // Together with the loop below, this fixes the number of disks at exactly four, 000 to
        // 003.
        EXPECT_EQ(tree.out.find("VHD 004"), std::string::npos) << tree.out;
        for (int v = 0; v < 4; ++v)
            EXPECT_NE(tree.out.find("VHD 00" + std::to_string(v) + " ("), std::string::npos) << tree.out;
        // D, C and A kept all their extents, so they must export exactly and with status 0. Number
        // 2 is left out because D overwrote part of B.
        EXPECT_TRUE(ExportImg("0/0/0", 0) == rawD);
        EXPECT_TRUE(ExportImg("0/0/1", 0) == rawC);
        EXPECT_TRUE(ExportImg("0/0/3", 0) == rawA);
    }
}

}  // namespace
