/*
 * Runs the command-line exporter as a separate process on disk images built on the spot, and
 * judges it by exit status, stderr text and the bytes it leaves behind. The fixture lays a dynamic
 * VHD and its differencing child into one partition and keeps the plain disk contents in raw, the
 * reference for exported images and for what qemu reads from exported VHDs. The last two tests
 * build larger repositories of their own, with long destination folder names that force an export
 * into several runs.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lvm_repository_image.h"
#include "storage/drive.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_image.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

constexpr uint64_t kPart = 2048;
// Counted in sectors of the virtual disk: 4106, which is byte 2102272. It is the one sector the
// child holds, so a read there must come from the child and a read elsewhere from the parent.
constexpr uint64_t kChildSector = 4096 + 10;

// sr-ring: VHD 000 (extents 1-5) a differencing child of VHD 001 (extents 6-8 and
// 11-12), a qemu-made dynamic image that spans both segments.
class ExportCli : public ::testing::Test {
protected:
    void SetUp() override {
        MakeLvmDisk(disk, "sr-ring.pv");
        // Also fills raw with the disk's plain contents. It has to come before the child is built,
        // because the child's link to its parent is the unique ID in this image's footer.
        dynamic = QemuDynamicVhd(dir.path(), 24 << 20, 7, &raw);
        WriteIntoVolume(disk, kPart, {{6, 3}, {11, 2}}, dynamic);
        WriteIntoVolume(disk, kPart, {{1, 5}}, DifferencingVhd(24 << 20, FooterUniqueId(dynamic), {{kChildSector, 0xD1}}));
        // The space in the name covers paths that a command line split at blanks would break.
        out = dir.File("my rescue");
        std::filesystem::create_directory(out);
    }

    CommandResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        return RunCli(disk, std::move(args), env);
    }
    std::vector<uint8_t> Converted(const std::string& vhd) { return QemuRaw(vhd, dir.File("converted.raw")); }

    // Must stay declared before disk, whose initializer calls dir.File: members are initialized in
    // order of declaration.
    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::string out;
    std::vector<uint8_t> raw, dynamic;
};

}  // namespace

TEST_F(ExportCli, DynamicImageAcrossTwoSegments) {
    auto r = Cli({"export", "img", "0/0/1", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Quorrel.exe 1 VHD001.img " + out + "/VHD001.img dynamic 0 1 1 0 53248 24576"),
              std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD001.img") == raw);

    r = Cli({"export", "vhd", "0/0/1", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto info = RunCommand({"qemu-img", "info", out + "/VHD001.vhd"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(Converted(out + "/VHD001.vhd") == raw);
    // The file ends with its footer, not with the rest of the volume.
    auto file = ReadAll(out + "/VHD001.vhd");
    EXPECT_EQ(std::memcmp(file.data() + file.size() - 512, "conectix", 8), 0);
    EXPECT_LT(file.size(), dynamic.size() + 4096);
}

TEST_F(ExportCli, DifferencingImageOverItsParent) {
    auto r = Cli({"export", "img", "0/0/0", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The child's view is the parent's with bytes 2102272 to 2102783 replaced. A copy is changed
    // so that raw still describes the parent.
    std::vector<uint8_t> expected = raw;
    std::memset(expected.data() + kChildSector * 512, 0xD1, 512);
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == expected);

    r = Cli({"export", "all", "0/0", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    auto child = ReadAll(out + "/VHD000.vhd");
    auto parent = ReadAll(out + "/VHD001.vhd");
    // The child names its parent's output file, and reads back through it.
    VhdDynamicHeader header;
    DecodeVhdDynamicHeader(std::span<const uint8_t, 1024>(child.data() + 512, 1024), header);
    EXPECT_EQ(header.parentUniqueId, FooterUniqueId(parent));
    std::u16string name;
    // The parent's name is UTF-16 with the high byte first, 64 bytes into the header that follows
    // the 512-byte footer copy. Character 0 therefore comes from bytes 576 and 577 of the file.
    for (size_t i = 0; i < 10; ++i) name += char16_t(child[512 + 64 + 2 * i] << 8 | child[512 + 65 + 2 * i]);
    EXPECT_EQ(name, u"VHD001.vhd");
    std::vector<uint8_t> both = child;
    // Both files go onto one in-memory drive. The child's size is rounded up to whole sectors and
    // 8 spare ones are added, so a child of 1537 bytes would put the parent at sector 4 + 8 = 12.
    // The resize fills the gap with zeros.
    uint64_t parentAt = (both.size() + 511) / 512 + 8;
    both.resize(size_t(parentAt * 512));
    both.insert(both.end(), parent.begin(), parent.end());
    MemoryDrive drive(both);
    VhdLocation c, p;
    ASSERT_TRUE(LoadDynamicVhd(&drive, ImageMap::Contiguous(0), c));
    ASSERT_TRUE(LoadDynamicVhd(&drive, ImageMap::Contiguous(parentAt), p));
    VhdChain chain{{c, p}};
    uint8_t sector[512];
    // Only 4106 is held by the child; 0, 2048 and 45056 must fall through to the parent. The last
    // lies 22 MiB into the 24 MiB disk.
    for (uint64_t v : {uint64_t(0), uint64_t(2048), kChildSector, uint64_t(22) << 11}) {
        ReadVhdSector(&drive, chain, v, sector);
        EXPECT_EQ(0, std::memcmp(sector, expected.data() + v * 512, 512)) << v;
    }
}

TEST_F(ExportCli, RepositoryPartitionAndExistingFiles) {
    std::string target = out + "/sr 0.prt";
    auto r = Cli({"export", "partition", "0/0", "--to", target});
    ASSERT_EQ(r.status, 0) << r.err;
    // 131072 - 33 - 2048 = 128991 sectors, the last of them sector 131038 of the disk.
    uint64_t sectors = (64 << 20) / 512 - 33 - 2048;  // to the sector before the backup GPT
    EXPECT_TRUE(ReadAll(target) == ReadRange(disk, kPart * 512, size_t(sectors) * 512));

    r = Cli({"export", "partition", "0/0", "--to", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("already exists; use --force"), std::string::npos);
    EXPECT_EQ(Cli({"export", "partition", "0/0", "--to", target, "--force"}).status, 0);

    // Never onto the source drive.
    auto before = ReadAll(disk);
    r = Cli({"export", "partition", "0/0", "--to", disk, "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("source drive"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(disk) == before);
}

TEST_F(ExportCli, UnreadableSectorsBecomeZerosAndSaySo) {
    // A data sector of the dynamic image's first block.
    uint64_t volumeStart = kPart + kPeStart + 6 * kExtentSectors;
    uint64_t bad = volumeStart + 3000;  // virtual sector ~2995, inside the patterned first MiB of the partition
    // The setting pairs the drive number with a sector counted from the start of the drive, not of
    // the volume.
    auto r = Cli({"export", "img", "0/0/1", "--to", out}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(bad)});
    // Status 3 sets a file completed with gaps apart from success (0) and from refusal (1).
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("1 unreadable sectors written as zeros"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::to_string(bad)), std::string::npos);
    auto image = ReadAll(out + "/VHD001.img");
    ASSERT_EQ(image.size(), raw.size());
    // Exactly one differing sector shows that the loss did not spread to its neighbours. This
    // works only because the bad sector holds nonzero data; zeros over zeros would count as 0.
    size_t differing = 0;
    for (size_t s = 0; s < raw.size() / 512; ++s)
        if (std::memcmp(image.data() + s * 512, raw.data() + s * 512, 512) != 0) {
            ++differing;
            EXPECT_TRUE(std::all_of(image.begin() + long(s * 512), image.begin() + long(s * 512 + 512),
                                    [](uint8_t b) { return b == 0; }));
        }
    EXPECT_EQ(differing, 1u);
}

TEST_F(ExportCli, NodesThatNameNothing) {
    // Status 1 goes with a well-formed request whose drive, node or folder is not there. Status 2
    // goes with one that cannot be understood: 0/0 where a VHD needs three parts, 0/x, or the
    // unknown kind copy.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"export", "vhd", "0/7/3", "--to", "/tmp"}, 1, "names nothing"},
        {{"export", "vhd", "0/0/9", "--to", "/tmp"}, 1, "names nothing"},
        {{"export", "vhd", "4/0/0", "--to", "/tmp"}, 1, "no drive 4"},
        {{"export", "vhd", "0/0", "--to", "/tmp"}, 2, "D/R/V"},
        {{"export", "all", "0/x", "--to", "/tmp"}, 2, "D/R"},
        {{"export", "vhd", "0/0/0", "--to", "/nonexistent/folder"}, 1, "does not exist"},
        {{"export", "copy", "0/0/0", "--to", "/tmp"}, 2, "copy"},
    };
    for (const auto& c : cases) {
        auto r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// Save All of a repository that one command line of the VHD saver cannot carry: the
// export runs the saver as often as it needs, and writes what one run writes.
TEST(ExportAllCli, SplitIntoRunsWritesWhatOneRunWrites) {
    TempDir dir;
    const std::string disk = dir.File("many.img");
    WriteAt(disk, 0, LvmRepositoryImage(60));  // 30 dynamic VHDs, each with a child
    const std::string shortFolder = dir.File("a");
    // Output paths are part of the saver's command line, so the folder's length counts once or
    // more per VHD: 149 extra characters over 60 outputs add at least 8940.
    const std::string longFolder = dir.File(std::string(150, 'b'));
    std::filesystem::create_directory(shortFolder);
    std::filesystem::create_directory(longFolder);

    auto one = RunCli(disk, {"export", "all", "0/0", "--to", shortFolder});
    ASSERT_EQ(one.status, 0) << one.err;
    // The short folder must fit a single run, or the comparison below would set one split export
    // against another.
    EXPECT_EQ(one.err.find("run 1 of"), std::string::npos);
    auto split = RunCli(disk, {"export", "all", "0/0", "--to", longFolder});
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_NE(split.err.find("run 1 of "), std::string::npos) << split.err;
    EXPECT_EQ(split.err.find("longer than"), std::string::npos);
    for (int i = 0; i < 60; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "VHD%03d.vhd", i);
        ASSERT_TRUE(std::filesystem::exists(longFolder + "/" + name)) << name;
        // Each child's file names its parent beside it, so qemu reads the same disk.
        EXPECT_TRUE(QemuRaw(longFolder + "/" + name, dir.File("l.raw")) ==
                    QemuRaw(shortFolder + "/" + name, dir.File("s.raw")))
            << name;
    }
}

// Save All stopped in the middle of its runs says which runs never started and what
// they would have written.
TEST(ExportAllCli, RunsThatNeverStartedAreSaid) {
    TempDir dir;
    const std::string disk = dir.File("many.img");
    WriteAt(disk, 0, LvmRepositoryImage(200));
    const std::string folder = dir.File(std::string(200, 'c'));
    std::filesystem::create_directory(folder);
    const std::string err = dir.File("err");
    const pid_t pid = StartInBackground({Binary("corvanta-cli"), "--drive", disk, "export", "all", "0/0", "--to", folder}, err);
    ASSERT_GT(pid, 0);
    // Reads the file afresh on each call, since the background process is still adding to it.
    auto text = [&] {
        auto bytes = ReadAll(err);
        return std::string(bytes.begin(), bytes.end());
    };
    // Stopped once the first run's saver is at work (its own stop handler set).
    for (int i = 0; i < 3000 && text().find("quorrel: ") == std::string::npos; ++i) usleep(2000);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program has to catch the signal and exit by itself; death by SIGTERM would leave no exit
    // status to check.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << text();
    const std::string said = text();
    // The searched text is 9 characters long, so atoi starts at the total: "run 1 of 7" gives 7.
    const size_t runs = size_t(std::atoi(said.c_str() + said.find("run 1 of ") + 9));
    // With the stop arriving during the first run, three or more runs leave the last one well out
    // of reach, so it must be reported as not started.
    ASSERT_GE(runs, 3u) << said;
    EXPECT_NE(said.find("run " + std::to_string(runs) + " of " + std::to_string(runs) + " was not started: its "),
              std::string::npos)
        << said;
}
