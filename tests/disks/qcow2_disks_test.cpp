// QCOW2 disks in an LVM repository, a chain three deep whose backing names are
// written as hosts write them (a volume's path, its device-mapper name): the
// disks are listed with their partitions and files, and export exactly as qemu-img
// reads them.

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

const std::string kSr = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
const std::string kBase = "0a0a0a0a-1111-4222-8333-444444444401";
const std::string kMid = "0b0b0b0b-1111-4222-8333-444444444402";
const std::string kTop = "0c0c0c0c-1111-4222-8333-444444444403";

class Qcow2Disks : public ::testing::Test {
protected:
    void SetUp() override {
        // The guest: an MBR with one ext4 partition holding a file.
        const std::string guest = dir.File("guest.raw"), files = dir.File("files"), fsImage = dir.File("fs.img");
        fs::create_directory(files);
        WriteAt(files + "/hello.txt", 0, std::vector<uint8_t>(5000, 'h'));
        MakeSparseFile(fsImage, 15 << 20);
        MustRun({"mkfs.ext4", "-q", "-F", "-d", files, fsImage});
        MakeSparseFile(guest, 16 << 20);
        MustRun({"sfdisk", "-q", guest}, "2048,,83\n");
        WriteAt(guest, 1 << 20, ReadAll(fsImage));
        // Base (compressed), middle and top (extended L2), each written over its backing.
        const std::string base = dir.File("base.qcow2"), mid = dir.File("mid.qcow2"), top = dir.File("top.qcow2");
        MustRun({"qemu-img", "convert", "-q", "-c", "-f", "raw", "-O", "qcow2", guest, base});
        MustRun({"qemu-img", "create", "-q", "-f", "qcow2", "-b", base, "-F", "qcow2", mid, "16M"});
        MustRun({"qemu-io", "-f", "qcow2", "-c", "write -P 0x4d 14M 300k", "-c", "write -z 15M 64k", mid});
        MustRun({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "extended_l2=on", "-b", mid, "-F", "qcow2", top, "16M"});
        MustRun({"qemu-io", "-f", "qcow2", "-c", "write -P 0x7e 14200k 8k", "-c", "write -z 15100k 4k", top});
        MustRun({"qemu-img", "convert", "-q", "-O", "raw", top, dir.File("expected.raw")});
        expected = ReadAll(dir.File("expected.raw"));
        // Then named as a host names them: by the path of the volume below.
        MustRun({"qemu-img", "rebase", "-u", "-b", "/dev/VG_XenStorage-" + kSr + "/QCOW2-" + kBase, "-F", "qcow2", mid});
        MustRun({"qemu-img", "rebase", "-u", "-b", "/dev/mapper/VG_XenStorage--" + Doubled(kSr) + "-QCOW2--" + Doubled(kMid),
                 "-F", "qcow2", top});
        LayLvmRepository(disk, "VG_XenStorage-" + kSr,
                         {{"MGT", std::vector<uint8_t>(4096, 0)},
                          {"QCOW2-" + kBase, ReadAll(base)},
                          {"QCOW2-" + kMid, ReadAll(mid)},
                          {"QCOW2-" + kTop, ReadAll(top)}});
    }

    static std::string Doubled(const std::string& uuid) {
        std::string out;
        for (char c : uuid) out += c == '-' ? "--" : std::string(1, c);
        return out;
    }

    CommandResult Cli(std::vector<std::string> args) { return RunCli(disk, std::move(args)); }

    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::vector<uint8_t> expected;
};

TEST_F(Qcow2Disks, AChainNamedAsHostsNameItReadsAsQemuReadsIt) {
    auto tree = Cli({"tree", "--quick"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("      VHD 002 (QCOW2, 16.00 MBs)\n        Partition 000 (Linux files"), std::string::npos)
        << tree.out;
    auto page = Cli({"info", "0/0/2"}).out;
    for (const std::string& row : {"Parent: VHD 001", "Features: extended L2 (subclusters)", "Backing Format: qcow2"})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    EXPECT_EQ(page.find("Backing Missing"), std::string::npos) << page;

    // Its files, through the chain.
    auto listed = Cli({"files", "0/0/2/0"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("hello.txt"), std::string::npos) << listed.out;
    const std::string copied = dir.File("copied");
    fs::create_directory(copied);
    auto copy = Cli({"copy", "0/0/2/0:/hello.txt", "--to", copied});
    EXPECT_EQ(copy.status, 0) << copy.err;
    EXPECT_TRUE(ReadAll(copied + "/hello.txt") == std::vector<uint8_t>(5000, 'h'));

    // The merged disk as a raw image and as a dynamic VHD qemu-img reads.
    const std::string out = dir.File("out");
    fs::create_directory(out);
    auto img = Cli({"export", "img", "0/0/2", "--to", out});
    EXPECT_EQ(img.status, 0) << img.err;
    EXPECT_TRUE(ReadAll(out + "/VHD002.img") == expected);
    auto vhd = Cli({"export", "vhd", "0/0/2", "--to", out});
    EXPECT_EQ(vhd.status, 0) << vhd.err;
    EXPECT_TRUE(QemuRaw(out + "/VHD002.vhd", dir.File("scratch")) == expected);

    // As it lies, its chain beside it: each copy names the copy below it, and qemu-img
    // reads the top copy as the merged disk. The volumes keep their names.
    auto volume = Cli({"export", "volume", "0/0/2", "--to", out + "/top.qcow2"});
    EXPECT_EQ(volume.status, 0) << volume.err;
    EXPECT_NE(volume.err.find("its backing file is named QCOW2-" + kMid + " in the copy"), std::string::npos) << volume.err;
    EXPECT_TRUE(fs::exists(out + "/QCOW2-" + kMid) && fs::exists(out + "/QCOW2-" + kBase));
    MustRun({"qemu-img", "convert", "-q", "-O", "raw", out + "/top.qcow2", dir.File("volume.raw")});
    EXPECT_TRUE(ReadAll(dir.File("volume.raw")) == expected);
}

TEST_F(Qcow2Disks, AMissingBackingImageIsSaidAndItsSectorsAreUnreadable) {
    // The middle image's volume renamed away: the top disk's backing is not there.
    LayLvmRepository(disk, "VG_XenStorage-" + kSr,
                     {{"MGT", std::vector<uint8_t>(4096, 0)},
                      {"QCOW2-" + kBase, ReadAll(dir.File("base.qcow2"))},
                      {"scratch", std::vector<uint8_t>(4096, 0)},
                      {"QCOW2-" + kTop, ReadAll(dir.File("top.qcow2"))}});
    EXPECT_NE(Cli({"info", "0/0/1"}).out.find("Backing Missing: /dev/mapper/VG_XenStorage--"), std::string::npos);
    const std::string out = dir.File("out");
    fs::create_directory(out);
    auto img = Cli({"export", "img", "0/0/1", "--to", out});
    EXPECT_EQ(img.status, 3) << img.err;
    EXPECT_NE(img.err.find("its backing image /dev/mapper/"), std::string::npos) << img.err;
    EXPECT_NE(img.err.find("unreadable sectors"), std::string::npos) << img.err;
}

}  // namespace
