// Every kind of volume a host keeps in a repository, each named as the host names
// it: VHDs, raw disks and children of raw disks, QCOW2 disks over a backing image,
// old copies, a VHD caught mid-resize with its journal, journals, change-tracking
// logs, the metadata volume and a name no host gives. An LVM repository (an lvm2
// capture, sr-kinds.pv) and an EXT repository (mkfs.ext4 -d) hold them; the tree,
// the pages and every export are checked against what the bytes must be, and every
// VHD we write is read back by qemu-img.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "lvm/metadata_writer.h"
#include "storage/bytes.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPart = 2048;
const std::string kA = "a1a1a1a1-0000-4000-8000-00000000000a";  // a dynamic VHD
const std::string kB = "b2b2b2b2-0000-4000-8000-00000000000b";  // a child of the raw disk C
const std::string kC = "c3c3c3c3-0000-4000-8000-00000000000c";  // a raw disk
const std::string kD = "d4d4d4d4-0000-4000-8000-00000000000d";  // a QCOW2 disk over E
const std::string kE = "e5e5e5e5-0000-4000-8000-00000000000e";
const std::string kF = "f6f6f6f6-0000-4000-8000-00000000000f";  // an old copy
const std::string kG = "a7a7a7a7-0000-4000-8000-000000000007";  // a VHD mid-resize
constexpr uint64_t kSmall = 4 << 20, kRawBytes = 8 << 20;

// A VHD whose footers carry "v_poison", as an offline resize leaves it.
std::vector<uint8_t> Poisoned(std::vector<uint8_t> vhd) {
    for (size_t at : {size_t(0), vhd.size() - 512}) {
        std::span<uint8_t> footer(vhd.data() + at, 512);
        std::memcpy(footer.data(), "v_poison", 8);
        WriteBe(footer, 64, 4, VhdChecksum(footer, 64));
    }
    return vhd;
}

std::vector<uint8_t> Pattern(uint64_t bytes, uint8_t seed) {
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(seed + i / 512 * 7 + i % 13);
    // An MBR with one partition, so the tree shows one inside.
    std::memset(out.data(), 0, 512);
    WriteLe(out, 446 + 4, 1, 0x83);
    WriteLe(out, 446 + 8, 4, 2048);
    WriteLe(out, 446 + 12, 4, bytes / 512 - 2048);
    out[510] = 0x55;
    out[511] = 0xAA;
    return out;
}

class DiskKinds : public ::testing::Test {
protected:
    void SetUp() override {
        vhdA = QemuDynamicVhd(dir.path(), kSmall, 3, &rawA);
        vhdF = QemuDynamicVhd(dir.path(), kSmall, 9, &rawF);
        vhdG = Poisoned(QemuDynamicVhd(dir.path(), kSmall, 21, &rawG));
        rawC = Pattern(kRawBytes, 0x40);
        expectedB = rawC;
        std::memset(expectedB.data() + 4100 * 512, 0xB2, 512);
        std::memset(expectedB.data() + 4200 * 512, 0xB3, 512);
        // QCOW2 files named as their volumes, so that D finds its backing file E here.
        qcowE = dir.File("QCOW2-" + kE);
        std::string rawEFile = dir.File("rawE");
        std::vector<uint8_t> rawE = Pattern(kSmall, 0x70);
        std::fill(rawE.begin() + (1 << 20), rawE.end(), uint8_t(0));  // small enough for its 4 MiB volume
        WriteAt(rawEFile, 0, rawE);
        MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", rawEFile, qcowE});
        qcowD = dir.File("QCOW2-" + kD);
        MustRun({"qemu-img", "create", "-q", "-f", "qcow2", "-u", "-b", "QCOW2-" + kE, "-F", "qcow2", qcowD, "4M"});
        MustRun({"qemu-io", "-f", "qcow2", "-c", "write -P 0x5d 1M 64k", qcowD});
        expectedD = QemuRawOf(qcowD, "qcow2");
    }

    std::vector<uint8_t> DifferencingOverRaw(const std::string& parentName) {
        return DifferencingVhd(kRawBytes, Guid16{}, {{4100, 0xB2}, {4200, 0xB3}}, parentName);
    }

    std::vector<uint8_t> QemuRawOf(const std::string& image, const std::string& format) {
        std::string out = dir.File("qemu-raw");
        MustRun({"qemu-img", "convert", "-q", "-f", format, "-O", "raw", image, out});
        auto bytes = ReadAll(out);
        fs::remove(out);
        return bytes;
    }

    CommandResult Cli(std::vector<std::string> args) { return RunCli(disk, std::move(args)); }

    std::string Export(const std::string& what, const std::string& node, int status) {
        std::string out = dir.File("out-" + what + "-" + std::to_string(++exports));
        fs::create_directory(out);
        auto r = Cli({"export", what, node, "--to", out});
        EXPECT_EQ(r.status, status) << what << " " << node << "\n" << r.err;
        lastErr = r.err;
        return out;
    }

    // qemu-img reads a VHD we wrote at its exact size, with the bytes it must hold.
    void ExpectVhdHolds(const std::string& vhd, const std::vector<uint8_t>& bytes) {
        SCOPED_TRACE(vhd);
        auto info = ParseJson(RunCommand({"qemu-img", "info", "--output=json", vhd}).out);
        EXPECT_EQ(info["format"].asString(), "vpc");
        EXPECT_EQ(info["virtual-size"].asUInt64(), bytes.size());
        EXPECT_TRUE(QemuRawOf(vhd, "vpc") == bytes);
    }

    void ExpectListed(const std::vector<std::string>& lines) {
        auto tree = Cli({"tree", "--quick"});
        EXPECT_EQ(tree.status, 0) << tree.err;
        for (const auto& line : lines) EXPECT_NE(tree.out.find(line + "\n"), std::string::npos) << line << "\n" << tree.out;
    }

    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::vector<uint8_t> vhdA, rawA, vhdF, rawF, vhdG, rawG, rawC, expectedB, expectedD;
    std::string qcowD, qcowE, lastErr;
    int exports = 0;
};

TEST_F(DiskKinds, AnLvmRepositoryListsEveryDiskOnceAndNamesEveryOtherVolume) {
    MakeLvmDisk(disk, "sr-kinds.pv");
    WriteIntoVolume(disk, kPart, {{1, 1}}, vhdA);
    WriteIntoVolume(disk, kPart, {{2, 1}}, DifferencingOverRaw("LV-" + kC));
    WriteIntoVolume(disk, kPart, {{3, 2}}, rawC);
    WriteIntoVolume(disk, kPart, {{5, 1}}, ReadAll(qcowD));
    WriteIntoVolume(disk, kPart, {{6, 1}}, ReadAll(qcowE));
    WriteIntoVolume(disk, kPart, {{7, 1}}, vhdF);
    WriteIntoVolume(disk, kPart, {{8, 1}}, vhdG);
    WriteIntoVolume(disk, kPart, {{9, 1}}, std::vector<uint8_t>(4096, 0x11));

    // The VHDs keep their numbers; every other disk follows in first-sector order.
    ExpectListed({"      VHD 000 (Dynamic, 4.00 MBs)", "      VHD 001 (Differencing, 8.00 MBs)",
                         "      VHD 002 (Raw, 8.00 MBs) (hidden)", "      VHD 003 (QCOW2, 4.00 MBs)",
                         "      VHD 004 (QCOW2, 4.00 MBs)", "      VHD 005 (Dynamic, 4.00 MBs) (old copy)",
                         "      VHD 006 (Dynamic, 4.00 MBs) (interrupted resize)",
                         "        Partition 000 (Linux files* 7.00 MBs)"});
    auto json = ParseJson(Cli({"--json", "tree", "--quick"}).out);
    const Json::Value& disks = json[0]["children"][0]["children"][0]["children"];
    ASSERT_EQ(disks.size(), 7u);
    const char* formats[] = {"vhd", "vhd", "raw", "qcow2", "qcow2", "vhd", "vhd"};
    for (Json::ArrayIndex i = 0; i < 7; ++i) EXPECT_EQ(disks[i]["format"].asString(), formats[i]) << i;
    EXPECT_TRUE(disks[5]["oldCopy"].asBool());
    EXPECT_TRUE(disks[6]["interruptedResize"].asBool());

    auto page = Cli({"info", "0/0"}).out;
    for (const std::string& row : std::vector<std::string>
         {"Number of VHDs: 2", "Number of Other Disks: 5", "Other Volumes",
          "  MGT: 4.00 MBs, the repository's metadata volume",
          "  jvhd_" + kG + ": 4.00 MBs, journal of an offline resize or coalesce of a VHD",
          "  coalesce_" + kA + "_1: 4.00 MBs, journal of interrupted work (coalesce)",
          "  " + kB + ".cbtlog: 4.00 MBs, change-tracking log",
          "  scratch: 4.00 MBs, not a kind the scan knows; left alone"})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    EXPECT_NE(Cli({"info", "0/0/1"}).out.find("Parent: VHD 002"), std::string::npos);
    auto raw = Cli({"info", "0/0/2"}).out;
    for (const std::string& row : std::vector<std::string>{"Type: Raw", "Location: LV-" + kC, "Hidden: yes", "Volume Size: 16384 (8.00 MBs)"})
        EXPECT_NE(raw.find(row), std::string::npos) << row << "\n" << raw;
    EXPECT_EQ(raw.find("VHD Footer"), std::string::npos);
    EXPECT_NE(Cli({"info", "0/0/3"}).out.find("Backing File: QCOW2-" + kE), std::string::npos);
    EXPECT_NE(Cli({"info", "0/0/5"}).out.find("Note: an old copy"), std::string::npos);
    EXPECT_NE(Cli({"info", "0/0/6"}).out.find("its journal jvhd_" + kG), std::string::npos);

    // Exports, against what the bytes must be.
    EXPECT_TRUE(ReadAll(Export("img", "0/0/2", 0) + "/VHD002.img") == rawC);
    ExpectVhdHolds(Export("vhd", "0/0/2", 0) + "/VHD002.vhd", rawC);
    std::string images = Export("img", "0/0/1", 0);
    EXPECT_TRUE(ReadAll(images + "/VHD001.img") == expectedB);
    EXPECT_TRUE(ReadAll(images + "/VHD002.img") == rawC);
    std::string merged = Export("vhd", "0/0/1", 0);
    EXPECT_NE(lastErr.find("is a raw disk, which other tools do not read as a parent"), std::string::npos) << lastErr;
    ExpectVhdHolds(merged + "/VHD001.vhd", expectedB);
    EXPECT_TRUE(ReadAll(Export("img", "0/0/5", 0) + "/VHD005.img") == rawF);
    EXPECT_TRUE(ReadAll(Export("img", "0/0/6", 3) + "/VHD006.img") == rawG);
    EXPECT_NE(lastErr.find("its journal jvhd_" + kG + " is on the drive"), std::string::npos) << lastErr;
    ExpectVhdHolds(Export("vhd", "0/0/6", 3) + "/VHD006.vhd", rawG);
    // A QCOW2 disk is read through its backing image, found by the uuid in its name.
    EXPECT_TRUE(ReadAll(Export("img", "0/0/3", 0) + "/VHD003.img") == expectedD);
    ExpectVhdHolds(Export("vhd", "0/0/3", 0) + "/VHD003.vhd", expectedD);
    auto qcow = Cli({"info", "0/0/3"}).out;
    for (const std::string& row : {"Parent: VHD 004", "QCOW2 Header", "Version: 3", "Cluster Size: 65536",
                                   "Backing Format: qcow2"})
        EXPECT_NE(qcow.find(row), std::string::npos) << row << "\n" << qcow;

    // The QCOW2 disk as it lies, its backing file beside it under the name it gives.
    std::string folder = dir.File("volume");
    fs::create_directory(folder);
    auto r = Cli({"export", "volume", "0/0/3", "--to", folder + "/VHD003.qcow2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(folder + "/QCOW2-" + kE));
    EXPECT_TRUE(QemuRawOf(folder + "/VHD003.qcow2", "qcow2") == expectedD);

    // Save All writes every disk, the QCOW2 ones as VHDs of their merged disks; the
    // interrupted resize ends it with 3.
    std::string all = Export("all", "0/0", 3);
    for (const char* name : {"VHD000.vhd", "VHD001.vhd", "VHD002.vhd", "VHD003.vhd", "VHD004.vhd", "VHD005.vhd", "VHD006.vhd"})
        EXPECT_TRUE(fs::exists(all + "/" + name)) << name;
    ExpectVhdHolds(all + "/VHD000.vhd", rawA);
    ExpectVhdHolds(all + "/VHD003.vhd", expectedD);
}

TEST_F(DiskKinds, AnExtRepositoryListsItsFilesTheSameWay) {
    std::string files = dir.File("files");
    fs::create_directories(files + "/sub");
    WriteAt(files + "/" + kA + ".vhd", 0, vhdA);
    WriteAt(files + "/" + kB + ".vhd", 0, DifferencingOverRaw(kC + ".raw"));
    WriteAt(files + "/" + kC + ".raw", 0, rawC);
    WriteAt(files + "/" + kD + ".qcow2", 0, ReadAll(qcowD));
    WriteAt(files + "/OLD_" + kF + ".vhd", 0, vhdF);
    WriteAt(files + "/" + kG + ".vhd", 0, vhdG);
    WriteAt(files + "/.journal-" + kG, 0, std::vector<uint8_t>(4096, 0x11));
    WriteAt(files + "/" + kB + ".cbtlog", 0, std::vector<uint8_t>(4096, 0x22));
    WriteAt(files + "/notes.txt", 0, std::vector<uint8_t>(100, 'x'));
    std::string fsImage = dir.File("fs.img");
    MakeSparseFile(fsImage, 48 << 20);
    MustRun({"mkfs.ext4", "-q", "-F", "-b", "4096", "-d", files, fsImage});
    MakeSparseFile(disk, 64 << 20);
    MustRun({"sgdisk", "-n", "1:2048:0", "-t", "1:8e00", disk});
    VgSpec vg;
    vg.name = "XSLocalEXT-5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a";
    vg.deviceSectors = (64 << 20) / 512 - 2048 - 34;
    vg.volumes.push_back({"5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a", {{0, 12, 0}}});
    WriteAt(disk, kPart * 512, PhysicalVolumeHead(vg));
    WriteIntoVolume(disk, kPart, {{0, 12}}, ReadAll(fsImage));

    // Files come in name order: a1…, a7… (mid-resize: listed after), b2…; then the
    // raw, QCOW2 and old-copy files by where their first byte lies.
    auto tree = Cli({"tree", "--quick"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    for (const std::string& kind : {"(Dynamic, 4.00 MBs)", "(Differencing, 8.00 MBs)", "(Raw, 8.00 MBs)",
                                    "(QCOW2, 4.00 MBs)", "(Dynamic, 4.00 MBs) (old copy)",
                                    "(Dynamic, 4.00 MBs) (interrupted resize)"})
        EXPECT_NE(tree.out.find(kind), std::string::npos) << kind << "\n" << tree.out;
    auto json = ParseJson(Cli({"--json", "tree", "--quick"}).out);
    const Json::Value& disks = json[0]["children"][0]["children"][0]["children"];
    ASSERT_EQ(disks.size(), 6u);
    int raw = -1, child = -1, resized = -1;
    for (Json::ArrayIndex i = 0; i < disks.size(); ++i) {
        std::string label = disks[i]["label"].asString();
        if (label.find("(Raw") != std::string::npos) raw = int(i);
        if (label.find("(Differencing") != std::string::npos) child = int(i);
        if (label.find("(interrupted resize)") != std::string::npos) resized = int(i);
    }
    ASSERT_GE(raw, 2);  // after both VHDs
    ASSERT_EQ(child, 1);
    auto node = [](int v) { return "0/0/" + std::to_string(v); };
    EXPECT_NE(Cli({"info", node(child)}).out.find("Parent: VHD 00" + std::to_string(raw)), std::string::npos);
    EXPECT_NE(Cli({"info", node(resized)}).out.find("its journal .journal-" + kG), std::string::npos);
    auto page = Cli({"info", "0/0"}).out;
    for (const std::string& row : std::vector<std::string>{"  " + kB + ".cbtlog: 4.00 KBs, change-tracking log",
                                   "  .journal-" + kG + ": 4.00 KBs, journal of an offline resize or coalesce of a VHD",
                                   "  notes.txt: 100 bytes, not a kind the scan knows; left alone", "  sub: folder"})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;

    std::string images = Export("img", node(child), 0);
    EXPECT_TRUE(ReadAll(images + "/VHD00" + std::to_string(child) + ".img") == expectedB);
    EXPECT_TRUE(ReadAll(images + "/VHD00" + std::to_string(raw) + ".img") == rawC);
    ExpectVhdHolds(Export("vhd", node(child), 0) + "/VHD00" + std::to_string(child) + ".vhd", expectedB);
    ExpectVhdHolds(Export("vhd", node(raw), 0) + "/VHD00" + std::to_string(raw) + ".vhd", rawC);
    std::string copy = dir.File("copy.raw");
    ASSERT_EQ(Cli({"export", "volume", node(raw), "--to", copy}).status, 0);
    EXPECT_TRUE(ReadAll(copy) == rawC);
}

}  // namespace
