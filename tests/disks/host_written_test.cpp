// Disks as the host's own VHD library and storage manager write them: creator "tap"
// 1.3 with a batmap and block tables sized for 2 TiB, parents named in the host's
// canonical form, resized footers, fixed VHDs, damaged footer copies. Every .vhd an
// export writes must meet the host's rules (checked field by field here, and by the
// host's own `vhd-util check` where it is installed).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "lvm/metadata_writer.h"
#include <sys/stat.h>

#include "storage/bytes.h"
#include "storage/drive_identity.h"
#include "storage/folder_drive.h"
#include "testkit/disk_builder.h"
#include "testkit/loop_device.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

const std::string kSr = "5e1f0c2a-7b3d-4e9f-8a6b-1c2d3e4f5a6b";
const std::string kVg = "VG_XenStorage-" + kSr;
constexpr uint64_t kMiB = 1 << 20;

Guid16 GuidOf(const std::string& text) {
    Guid16 g{};
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    for (size_t i = 0; i < 16; ++i) g[i] = uint8_t(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return g;
}

VhdImageSpec Spec(const std::string& uuid, uint64_t bytes, uint32_t type = kDiskTypeDynamic) {
    VhdImageSpec spec;
    spec.virtualSize = bytes;
    spec.diskType = type;
    spec.uniqueId = GuidOf(uuid);
    return spec;
}

// What the host's library requires of a dynamic or differencing VHD file whose
// footer names it, checked from the bytes: the batmap where the footer promises
// one, its header's fields, its checksum over the map's first sectors as the host
// sums them, a bit for exactly the blocks whose sector bitmaps are all ones, and no
// locator or block inside it. Runs the host's own checker where it is installed.
void ExpectHostRules(const std::string& path) {
    SCOPED_TRACE(path);
    auto file = ReadAll(path);
    ASSERT_GE(file.size(), 2048u);
    Bytes b(file);
    const Bytes footer = b.subspan(file.size() - 512);
    const bool tap = std::memcmp(footer.data() + 28, "tap", 3) == 0;
    const uint32_t creatorVersion = ReadBe32(footer, 32);
    const uint64_t currentSize = ReadBe64(footer, 48);
    const uint64_t tableOffset = ReadBe64(b, 512 + 16);
    const uint32_t entries = ReadBe32(b, 512 + 28);
    const uint32_t blockSize = ReadBe32(b, 512 + 32);
    const uint64_t tableEnd = tableOffset + (uint64_t(entries) * 4 + 511) / 512 * 512;
    uint64_t metadataEnd = tableEnd;
    if (tap && creatorVersion >= 0x00010002) {
        const Bytes header = b.subspan(tableEnd, 512);
        ASSERT_EQ(std::string(header.begin(), header.begin() + 8), "tdbatmap");
        const uint64_t mapOffset = ReadBe64(header, 8);
        const uint32_t mapSectors = ReadBe32(header, 16);
        EXPECT_EQ(mapOffset, tableEnd + 512);
        EXPECT_EQ(ReadBe32(header, 20), 0x00010002u);
        EXPECT_GE(uint64_t(mapSectors) * 4096, entries);
        ASSERT_LE(mapOffset + uint64_t(mapSectors) * 512, file.size() - 512);
        const uint64_t covered = std::max<uint64_t>(((currentSize >> 24) + 511) / 512, 1) * 512;
        uint32_t sum = 0;
        for (uint64_t i = 0; i < covered; ++i) sum += file[size_t(mapOffset + i)];
        EXPECT_EQ(ReadBe32(header, 24), ~sum);
        metadataEnd = mapOffset + uint64_t(mapSectors) * 512;
        const uint64_t sectorsPerBlock = blockSize / 512;
        for (uint32_t block = 0; block < entries; ++block) {
            const bool bit = (file[size_t(mapOffset + block / 8)] >> (7 - block % 8)) & 1;
            const uint32_t entry = ReadBe32(b, tableOffset + 4 * block);
            bool full = entry != 0xFFFFFFFF;
            for (uint64_t r = 0; full && r < sectorsPerBlock; ++r)
                full = (file[size_t(uint64_t(entry) * 512 + r / 8)] >> (7 - r % 8)) & 1;
            EXPECT_EQ(bit, full) << "block " << block;
        }
    }
    for (uint32_t block = 0; block < entries; ++block) {
        const uint32_t entry = ReadBe32(b, tableOffset + 4 * block);
        if (entry != 0xFFFFFFFF) EXPECT_GE(uint64_t(entry) * 512, metadataEnd) << "block " << block;
    }
    for (size_t i = 0; i < 8; ++i) {
        const size_t at = 512 + 576 + 24 * i;
        if (ReadBe32(b, at) != 0) EXPECT_GE(ReadBe64(b, at + 16), metadataEnd) << "locator " << i;
    }
    auto check = RunCommand({"sh", "-c", "command -v vhd-util"});
    if (check.status != 0) {
        std::cout << "[ note ] vhd-util is not installed: the host's own check was not run\n";
        return;
    }
    auto r = RunCommand({"vhd-util", "check", "-n", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("is valid"), std::string::npos) << r.out;
}

class HostWritten : public ::testing::Test {
protected:
    CommandResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        return RunCli(disk, std::move(args), env);
    }
    std::string Export(const std::string& what, const std::string& node, int status = 0) {
        std::string out = dir.File("out-" + std::to_string(++exports));
        fs::create_directory(out);
        auto r = Cli({"export", what, node, "--to", out});
        EXPECT_EQ(r.status, status) << what << " " << node << "\n" << r.err;
        lastErr = r.err;
        return out;
    }
    std::vector<uint8_t> Converted(const std::string& vhd) { return QemuRaw(vhd, dir.File("converted.raw")); }

    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::string lastErr;
    int exports = 0;
};

}  // namespace

// A thick base with a keyhash and its snapshot child, as the host writes them: every
// .vhd export carries the batmap its footer promises, bits for full blocks only, the
// source's keyhash, and nothing of the file inside it.
TEST_F(HostWritten, ExportedVhdsCarryTheBatmapTheirFootersPromise) {
    const std::string base = "0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3", child = "1b2c3d4e-5f60-4b7c-9d8e-9fa0b1c2d3e4";
    VhdImageSpec baseSpec = Spec(base, 8 * kMiB);
    baseSpec.hidden = 1;
    auto baseVhd = HostVhd(baseSpec, {{5000, 0x5B}}, {0});
    // A keyhash in the base's batmap header, as the host's key command sets it.
    const uint64_t batmapAt = 1536 + 1048576 * 4;
    baseVhd[batmapAt + 29] = 1;
    for (size_t i = 0; i < 64; ++i) baseVhd[batmapAt + 30 + i] = uint8_t(0xC0 + i);
    VhdImageSpec childSpec = Spec(child, 8 * kMiB, kDiskTypeDifferencing);
    childSpec.parentUniqueId = baseSpec.uniqueId;
    childSpec.parentFileName = "VHD-" + base;
    auto childVhd = HostVhd(childSpec, {{4100, 0xC1}, {4101, 0xC2}}, {3});
    LayLvmRepository(disk, kVg, {{"VHD-" + base, baseVhd}, {"VHD-" + child, childVhd}});

    std::vector<uint8_t> expectedBase(8 * kMiB, 0);
    for (size_t i = 0; i < 2 * kMiB; ++i) expectedBase[i] = uint8_t(i / 512);
    std::memset(expectedBase.data() + 5000 * 512, 0x5B, 512);
    std::vector<uint8_t> expectedChild = expectedBase;
    std::memset(expectedChild.data() + 4100 * 512, 0xC1, 512);
    std::memset(expectedChild.data() + 4101 * 512, 0xC2, 512);
    for (size_t i = 6 * kMiB; i < 8 * kMiB; ++i) expectedChild[i] = uint8_t(3 * 31 + (i - 6 * kMiB) / 512);

    // The snapshot sorts first: VHD 000 is the child, VHD 001 the hidden base.
    std::string all = Export("all", "0/0");
    std::string one = Export("vhd", "0/0/0");
    for (const std::string& folder : {all, one}) {
        ExpectHostRules(folder + "/VHD000.vhd");
        ExpectHostRules(folder + "/VHD001.vhd");
        EXPECT_TRUE(Converted(folder + "/VHD001.vhd") == expectedBase);
    }
    auto copy = ReadAll(all + "/VHD001.vhd");
    EXPECT_EQ(copy[batmapAt + 29], 1);
    EXPECT_EQ(copy[batmapAt + 30 + 63], 0xC0 + 63);
    EXPECT_TRUE(ReadAll(Export("img", "0/0/0") + "/VHD000.img") == expectedChild);
}

// A resize changes the footer's Current Size and leaves Original Size as created: the
// host's fast resize within a table sized for 2 TiB (8 to 20 MiB), and a resize with a
// journal that grew the table (6 to 40 MiB). The disk is as large as Current Size says.
TEST_F(HostWritten, AResizedDiskShowsItsCurrentSize) {
    struct Case {
        uint64_t before, after;
        uint32_t tableEntries;
        const char* label;
    } cases[] = {{8 * kMiB, 20 * kMiB, 0, "VHD 000 (Dynamic, 20.00 MBs)"},
                 {6 * kMiB, 40 * kMiB, 20, "VHD 000 (Dynamic, 40.00 MBs)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string uuid = "2c3d4e5f-6071-4c8d-ae9f-a0b1c2d3e4f5";
        VhdImageSpec spec = Spec(uuid, c.after);
        spec.originalSize = c.before;
        spec.maxTableEntries = c.tableEntries;
        LayLvmRepository(disk, kVg, {{"VHD-" + uuid, HostVhd(spec, {{(c.after / 512) - 1, 0xE1}})}});
        auto tree = Cli({"tree", "--quick"});
        EXPECT_NE(tree.out.find(std::string(c.label) + "\n"), std::string::npos) << tree.out;
        auto page = Cli({"info", "0/0/0"}).out;
        EXPECT_NE(page.find("Total Capacity: " + std::to_string(c.after / 512)), std::string::npos) << page;
        EXPECT_NE(page.find("Original Size: " + std::to_string(c.before / 512)), std::string::npos) << page;
        EXPECT_NE(page.find("Current Size: " + std::to_string(c.after / 512)), std::string::npos) << page;
        auto image = ReadAll(Export("img", "0/0/0") + "/VHD000.img");
        ASSERT_EQ(image.size(), c.after);
        EXPECT_EQ(image.back(), 0xE1);
        ExpectHostRules(Export("vhd", "0/0/0") + "/VHD000.vhd");
    }
}

// A snapshot of a raw disk names its parent as hosts write it: the canonical
// /dev/mapper form (every "-" inside a name doubled) on newer hosts, "LV-<uuid>" on
// older ones. The parent is found by its uuid in each, and the disk reads through it.
TEST_F(HostWritten, AChildOfARawParentFindsItInEveryNameAHostWrites) {
    const std::string raw = "3d4e5f60-7182-4d9e-bfa0-b1c2d3e4f506", child = "4e5f6071-8293-4eaf-80b1-c2d3e4f50617";
    auto doubled = [](std::string s) {
        std::string out;
        for (char c : s) out += c == '-' ? std::string("--") : std::string(1, c);
        return out;
    };
    std::vector<uint8_t> rawBytes(8 * kMiB);
    for (size_t i = 0; i < rawBytes.size(); ++i) rawBytes[i] = uint8_t(i / 512 * 3 + 1);
    std::vector<uint8_t> expected = rawBytes;
    std::memset(expected.data() + 300 * 512, 0xAB, 512);
    for (const std::string& parentName : {"VG_XenStorage--" + doubled(kSr) + "-LV--" + doubled(raw), "LV-" + raw}) {
        SCOPED_TRACE(parentName);
        VhdImageSpec spec = Spec(child, 8 * kMiB, kDiskTypeDifferencing);
        spec.parentFileName = parentName;
        LayLvmRepository(disk, kVg, {{"VHD-" + child, HostVhd(spec, {{300, 0xAB}})}, {"LV-" + raw, rawBytes, {"hidden"}}});
        auto page = Cli({"info", "0/0/0"});
        EXPECT_NE(page.out.find("Parent: VHD 001"), std::string::npos) << page.out;
        auto out = Export("img", "0/0/0");
        EXPECT_TRUE(ReadAll(out + "/VHD000.img") == expected) << lastErr;
        // The saver, given the lines, finds the parent the same way; so do mount and serve.
        EXPECT_TRUE(Converted(Export("vhd", "0/0/0") + "/VHD000.vhd") == expected) << lastErr;
        const std::string qcow2 = Export("qcow2", "0/0/0") + "/VHD000.qcow2", back = dir.File("qcow2.raw");
        MustRun({"qemu-img", "convert", "-q", "-f", "qcow2", "-O", "raw", qcow2, back});
        EXPECT_TRUE(ReadAll(back) == expected);
    }
}

// The host's fixed VHDs (its static disks): the disk's bytes, then a footer of disk
// type 2 in the volume's last sector. Listed after the dynamic and differencing VHDs
// as "Fixed", read and exported as the raw disk it holds.
TEST_F(HostWritten, AFixedVhdIsADisk) {
    const std::string fixed = "5f607182-93a4-4fb0-91c2-d3e4f5061728", dynamic = "60718293-a4b5-4c01-a2d3-e4f506172839";
    std::vector<uint8_t> data(6 * kMiB);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 512 + 7);
    // An MBR with one partition, which the tree shows inside the disk.
    std::memset(data.data(), 0, 512);
    WriteLe(data, 446 + 4, 1, 0x83);
    WriteLe(data, 446 + 8, 4, 2048);
    WriteLe(data, 446 + 12, 4, 4096);
    data[510] = 0x55;
    data[511] = 0xAA;
    VhdImageSpec spec = Spec(fixed, data.size(), kDiskTypeFixed);
    spec.creatorVersion = 0x00010003;
    std::vector<uint8_t> volume = data;
    volume.resize(8 * kMiB - 512);
    auto footer = EncodeVhdFooter(MakeVhdFooter(spec));
    volume.insert(volume.end(), footer.begin(), footer.end());
    LayLvmRepository(disk, kVg, {{"VHD-" + fixed, volume}, {"VHD-" + dynamic, HostVhd(Spec(dynamic, 4 * kMiB), {{9, 9}})}});

    auto tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("      VHD 000 (Dynamic, 4.00 MBs)\n      VHD 001 (Fixed, 6.00 MBs)\n"
                            "        Partition 000 (Linux files* 2.00 MBs)\n"),
              std::string::npos)
        << tree.out;
    auto page = Cli({"info", "0/0/1"}).out;
    for (const char* row : {"Type: Fixed", "Disk Type: Fixed (02)", "Current Size: 12288"})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
    EXPECT_EQ(page.find("VHD Header"), std::string::npos) << page;
    auto other = Cli({"info", "0/0"}).out;
    EXPECT_EQ(other.find("holds no VHD that can be read"), std::string::npos) << other;

    EXPECT_TRUE(ReadAll(Export("img", "0/0/1") + "/VHD001.img") == data);
    const std::string vhd = Export("vhd", "0/0/1") + "/VHD001.vhd";
    EXPECT_TRUE(Converted(vhd) == data);
    ExpectHostRules(vhd);
}

// A hidden base whose footer copy was zeroed (as an out-of-space coalesce leaves it),
// its footer whole at the end: after its last block (a file's), or in its volume's last
// sector (the host's on a block device). The base is listed from that footer and its
// descendants read through it; with both footers gone, the repository page says why.
TEST_F(HostWritten, ADamagedFooterCopyDoesNotHideTheDisk) {
    const std::string base = "718293a4-b5c6-4d12-83e4-f5061728394a";
    const std::vector<std::string> kids = {"8293a4b5-c6d7-4e23-94f5-06172839405b", "93a4b5c6-d7e8-4f34-a506-17283940516c",
                                           "a4b5c6d7-e8f9-4045-b617-28394051627d"};
    VhdImageSpec baseSpec = Spec(base, 8 * kMiB);
    baseSpec.hidden = 1;
    auto baseVhd = HostVhd(baseSpec, {{100, 0xBA}, {5000, 0xBB}});
    std::vector<uint8_t> expected(8 * kMiB, 0);
    std::memset(expected.data() + 100 * 512, 0xBA, 512);
    std::memset(expected.data() + 5000 * 512, 0xBB, 512);
    // Two children of the base, and a grandchild under the first.
    std::vector<VolumeContent> volumes;
    const Guid16 parents[] = {baseSpec.uniqueId, baseSpec.uniqueId, GuidOf(kids[0])};
    for (size_t i = 0; i < kids.size(); ++i) {
        VhdImageSpec spec = Spec(kids[i], 8 * kMiB, kDiskTypeDifferencing);
        spec.parentUniqueId = parents[i];
        spec.parentFileName = "VHD-" + (i == 2 ? kids[0] : base);
        volumes.push_back({"VHD-" + kids[i], HostVhd(spec, {{200 + i, uint8_t(0xC0 + i)}})});
    }
    std::vector<uint8_t> grandchild = expected;
    std::memset(grandchild.data() + 200 * 512, 0xC0, 512);
    std::memset(grandchild.data() + 202 * 512, 0xC2, 512);

    std::vector<uint8_t> zeroedCopy = baseVhd;
    std::fill(zeroedCopy.begin(), zeroedCopy.begin() + 512, uint8_t(0));
    // The footer only in the volume's last sector (3 extents, 12 MiB).
    std::vector<uint8_t> atVolumeEnd = zeroedCopy;
    std::fill(atVolumeEnd.end() - 512, atVolumeEnd.end(), uint8_t(0));
    atVolumeEnd.resize(12 * kMiB);
    std::copy(baseVhd.end() - 512, baseVhd.end(), atVolumeEnd.end() - 512);
    for (const auto& [what, bytes] : {std::pair{"after the last block", zeroedCopy}, std::pair{"volume end", atVolumeEnd}}) {
        SCOPED_TRACE(what);
        auto all = volumes;
        all.insert(all.begin(), {"VHD-" + base, bytes, {}, 3});
        LayLvmRepository(disk, kVg, all);
        auto tree = Cli({"tree", "--quick"});
        EXPECT_EQ(tree.status, 0) << tree.err;
        EXPECT_NE(tree.out.find("VHD 003 (Dynamic, 8.00 MBs) (hidden)"), std::string::npos) << tree.out;
        auto page = Cli({"info", "0/0/3"}).out;
        EXPECT_NE(page.find("Note: the footer copy at the start of this VHD is damaged"), std::string::npos) << page;
        for (const char* child : {"0/0/0", "0/0/1"})
            EXPECT_NE(Cli({"info", child}).out.find("Parent: VHD 003"), std::string::npos) << child;
        EXPECT_TRUE(ReadAll(Export("img", "0/0/3") + "/VHD003.img") == expected) << lastErr;
        EXPECT_TRUE(ReadAll(Export("img", "0/0/2") + "/VHD002.img") == grandchild) << lastErr;
        const std::string copies = Export("vhd", "0/0/2");
        ExpectHostRules(copies + "/VHD003.vhd");
        EXPECT_TRUE(Converted(copies + "/VHD003.vhd") == expected);
    }

    // Both footers damaged: the volume is named with the reason.
    std::vector<uint8_t> none = zeroedCopy;
    std::fill(none.end() - 512, none.end(), uint8_t(0));
    auto all = volumes;
    all.insert(all.begin(), {"VHD-" + base, none});
    LayLvmRepository(disk, kVg, all);
    auto page = Cli({"info", "0/0"}).out;
    EXPECT_NE(page.find("VHD-" + base + ": 12.00 MBs, holds a VHD header and block table, but its footer copy and its "
                                        "footer at the end are both damaged"),
              std::string::npos)
        << page;

    // The footer copy on a sector that cannot be read: the disk is read through its end
    // footer, and the scan says what it could not read (exit 1).
    auto intact = volumes;
    intact.insert(intact.begin(), {"VHD-" + base, baseVhd});
    const uint64_t first = LayLvmRepository(disk, kVg, intact)[0];
    auto tree = Cli({"tree", "--quick"}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(first)});
    EXPECT_EQ(tree.status, 1) << tree.err;
    EXPECT_NE(tree.out.find("VHD 003 (Dynamic, 8.00 MBs) (hidden)"), std::string::npos) << tree.out;
    EXPECT_NE(tree.err.find("volume VHD-" + base + ": the VHD's footer copy (sector " + std::to_string(first) +
                            ") cannot be read; the VHD is read through its footer at its end"),
              std::string::npos)
        << tree.err;
}

namespace {

// The capture of a GPT that sgdisk wrote on a loop device of 4096-byte sectors over
// an 80 MiB file (tests/fixtures/README.md): root, backup, and the repository's
// partition from logical sector 2304 (512-byte sector 18432) to 20474.
constexpr uint64_t kFourKSrStart = 2304 * 8, kFourKSrSectors = (20474 - 2304 + 1) * 8;
const std::string kLargeBlockSr = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";

void MakeFourKDrive(const std::string& disk) {
    MakeSparseFile(disk, 80 << 20);
    WriteAt(disk, 0, ReadAll(Fixture("gpt/gpt-4k-80m.head")));
}

// The newest hosts' large-block repository: the volume group lvm2 made through a loop
// device of 512-byte sectors (a capture), its one volume holding an ext4 of VHD files.
void LayLargeBlockRepository(const std::string& disk, uint64_t partitionStart, const std::string& work,
                             const std::map<std::string, std::vector<uint8_t>>& files) {
    const std::string folder = work + "/files", image = work + "/fs.img";
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) WriteAt(folder + "/" + name, 0, bytes);
    MakeSparseFile(image, 32 << 20);
    MustRun({"mkfs.ext4", "-q", "-F", "-d", folder, image});
    LayCapture(disk, partitionStart, "largeblock-sr.pv");
    WriteIntoVolume(disk, partitionStart, {{0, 8}}, ReadAll(image));
}

}  // namespace

// A drive of 4096-byte logical sectors, as the newest host installer lays it: its GPT
// counts in 4096-byte sectors (header at byte 4096), read from an image file and from
// a loop device of 4096-byte sectors. Its partitions are given in 512-byte sectors and
// its repositories, LVM and large block, are found and exported.
TEST_F(HostWritten, AFourKibiDriveShowsItsPartitionsAndRepositories) {
    const std::string uuid = "b5c6d7e8-f9a0-4156-a728-394051627384";
    auto vhd = HostVhd(Spec(uuid, 8 * kMiB), {{77, 0x77}, {9000, 0x90}});
    std::vector<uint8_t> expected(8 * kMiB, 0);
    std::memset(expected.data() + 77 * 512, 0x77, 512);
    std::memset(expected.data() + 9000 * 512, 0x90, 512);

    struct Case {
        const char* what;
        std::function<void()> lay;
        const char* repository;
    } cases[] = {
        {"LVM repository", [&] { LayLvmVolumes(disk, kFourKSrStart, kFourKSrSectors, kVg, {{"VHD-" + uuid, vhd}}); },
         "SR 000 (LVM"},
        {"large-block repository",
         [&] { LayLargeBlockRepository(disk, kFourKSrStart, dir.path(), {{uuid + ".vhd", vhd}}); }, "SR 000 (EXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFourKDrive(disk);
        c.lay();
        ScopedLoopDevice loop(disk, 0, 0, 4096);
        std::vector<std::string> drives = {disk};
        if (loop.ok()) drives.push_back(loop.device());
        else std::cout << "[ note ] " << loop.why() << ": the loop device of 4096-byte sectors was not tried\n";
        for (const std::string& drive : drives) {
            SCOPED_TRACE(drive);
            auto listed = RunCommand({Binary("corvanta-cli"), "--drive", drive, "drives"});
            EXPECT_NE(listed.out.find("\tGPT\t4096-byte sectors\n"), std::string::npos) << listed.out;
            EXPECT_NE(listed.out.find("  GUID Partition 000\t2048\t8192\t"), std::string::npos) << listed.out;
            EXPECT_NE(listed.out.find("  GUID Partition 002\t" + std::to_string(kFourKSrStart) + "\t" +
                                      std::to_string(kFourKSrSectors) + "\tLinux LVM"),
                      std::string::npos)
                << listed.out;
            for (std::vector<std::string> args : {std::vector<std::string>{"tree", "--quick"},
                                                   std::vector<std::string>{"tree", "--quick", "--partition", "2"}}) {
                args.insert(args.begin(), {"--drive", drive});
                args.insert(args.begin(), Binary("corvanta-cli"));
                auto tree = RunCommand(args);
                EXPECT_EQ(tree.status, 0) << tree.err;
                EXPECT_NE(tree.out.find(c.repository), std::string::npos) << tree.out;
                EXPECT_NE(tree.out.find("VHD 000 (Dynamic, 8.00 MBs)"), std::string::npos) << tree.out;
            }
            auto page = RunCommand({Binary("corvanta-cli"), "--drive", drive, "info", "0"});
            EXPECT_NE(page.out.find("Logical Sector Size: 4096"), std::string::npos) << page.out;
            // The geometry of a loop device (whose HDIO_GETGEO fails) and of an image
            // file alike.
            EXPECT_NE(page.out.find("  Bytes per Sector: 4096\n"), std::string::npos) << page.out;
            EXPECT_NE(page.out.find("  Number of Cylinders: 963\n  Tracks per "
                                    "Cylinder: 10\n  Sectors per Track: 17\n"),
                      std::string::npos)
                << page.out;
            const std::string out = dir.File("out-" + std::to_string(++exports));
            fs::create_directory(out);
            auto r = RunCommand({Binary("corvanta-cli"), "--drive", drive, "export", "img", "0/0/0", "--to", out});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(ReadAll(out + "/VHD000.img") == expected);
        }
    }
    auto page = Cli({"info", "0/0"}).out;
    EXPECT_NE(page.find("Large Block: yes"), std::string::npos) << page;

    // A protective MBR whose GPT header is nowhere: a reason, not an empty drive.
    MakeFourKDrive(disk);
    WriteAt(disk, 4096, std::vector<uint8_t>(4096, 0));
    auto listed = Cli({"drives"});
    EXPECT_NE(listed.out.find("\tnone\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.err.find("no GPT header"), std::string::npos) << listed.err;
    auto tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 1) << tree.err;
    EXPECT_NE(tree.err.find("no GPT header"), std::string::npos) << tree.err;
}

// The large-block repository on a drive of 512-byte sectors (its partition copied off
// a 4K drive): the same EXT repository. A repository volume holding a damaged XFS
// (an XFS repository keeps the EXT name) gets a reason naming XFS.
TEST_F(HostWritten, ALargeBlockRepositoryOnA512ByteDriveAndAnXfsVolume) {
    const std::string uuid = "c6d7e8f9-a0b1-4267-b839-405162738495";
    auto vhd = HostVhd(Spec(uuid, 8 * kMiB), {{5, 0x55}});
    MakeSparseFile(disk, 80 << 20);
    MustRun({"sgdisk", "-n", "1:2048:0", "-t", "1:8e00", disk});
    LayLargeBlockRepository(disk, 2048, dir.path(), {{uuid + ".vhd", vhd}});
    auto tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("SR 000 (EXT"), std::string::npos) << tree.out;
    EXPECT_NE(tree.out.find("VHD 000 (Dynamic, 8.00 MBs)"), std::string::npos) << tree.out;

    // An XFS superblock where the ext one would be.
    std::vector<uint8_t> xfs(4096, 0);
    std::memcpy(xfs.data(), "XFSB", 4);
    VgSpec vg;
    vg.name = "XSLocalEXT-" + kLargeBlockSr;
    vg.deviceSectors = (80 << 20) / 512 - 2048 - 34;
    vg.volumes.push_back({kLargeBlockSr, {{0, 8, 0}}});
    WriteAt(disk, 2048 * 512, PhysicalVolumeHead(vg));
    WriteIntoVolume(disk, 2048, {{0, 8}}, xfs);
    tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 1);
    // XFS is read in place; a superblock that is nothing more than its magic is said.
    EXPECT_NE(tree.err.find("its XFS superblock's geometry is not one this reads"), std::string::npos) << tree.err;
    EXPECT_EQ(tree.err.find("Bad magic number"), std::string::npos) << tree.err;
}

// A folder of VHD files (a file-based repository: NFS, SMB, a mounted EXT or XFS
// repository, or files copied off) is a drive with one repository: its disks by the
// files' rules, chains by unique id and by the parent names hosts write, exported
// and converted; the folder is a source; it stays the drive that was scanned.
TEST_F(HostWritten, AFolderOfVhdFilesIsADrive) {
    // The folder on a file system apart from the outputs', which an export may not write onto.
    TempDir source(fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string());
    struct stat a {}, b {};
    ::stat(source.path().c_str(), &a);
    ::stat(dir.path().c_str(), &b);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system here for the outputs";
    const std::string folder = source.File("sr");
    fs::create_directory(folder);
    const std::string base = "d7e8f9a0-b1c2-4378-894a-5162738495a6", child = "e8f9a0b1-c2d3-4489-9a5b-6273849506b7",
                      raw = "f9a0b1c2-d3e4-459a-ab6c-7384950617c8", overRaw = "0a1b2c3d-e4f5-46ab-bc7d-8495061728d9";
    VhdImageSpec baseSpec = Spec(base, 8 * kMiB);
    baseSpec.hidden = 1;
    WriteAt(folder + "/" + base + ".vhd", 0, HostVhd(baseSpec, {{10, 0x10}}, {2}));
    VhdImageSpec childSpec = Spec(child, 8 * kMiB, kDiskTypeDifferencing);
    childSpec.parentUniqueId = baseSpec.uniqueId;
    childSpec.parentFileName = base + ".vhd";
    WriteAt(folder + "/" + child + ".vhd", 0, HostVhd(childSpec, {{11, 0x11}}));
    std::vector<uint8_t> rawBytes(4 * kMiB, 0x3C);
    WriteAt(folder + "/" + raw + ".raw", 0, rawBytes);
    VhdImageSpec overRawSpec = Spec(overRaw, 4 * kMiB, kDiskTypeDifferencing);
    overRawSpec.parentFileName = raw + ".raw";
    WriteAt(folder + "/" + overRaw + ".vhd", 0, HostVhd(overRawSpec, {{1, 0x01}}));
    WriteAt(folder + "/notes.txt", 0, std::vector<uint8_t>(10, 'n'));
    fs::create_directory(folder + "/sub");

    std::vector<uint8_t> expectedChild(8 * kMiB, 0);
    for (size_t i = 4 * kMiB; i < 6 * kMiB; ++i) expectedChild[i] = uint8_t(2 * 31 + (i - 4 * kMiB) / 512);
    std::memset(expectedChild.data() + 10 * 512, 0x10, 512);
    std::memset(expectedChild.data() + 11 * 512, 0x11, 512);
    std::vector<uint8_t> expectedOverRaw = rawBytes;
    std::memset(expectedOverRaw.data() + 512, 0x01, 512);

    auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {Binary("corvanta-cli"), "--drive", folder});
        return RunCommand(args);
    };
    uint64_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) bytes += entry.file_size();
    char size[32];
    std::snprintf(size, sizeof size, "%.2f MBs", double(bytes) / kMiB);
    auto listed = cli({"drives"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "0\t" + folder + "\tHard Drive 00 (" + size + ")\tfolder\n") << listed.out;
    auto tree = cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    for (const std::string& line : std::vector<std::string>{"SR 000 (Folder " + std::string(size) + ")", "VHD 000 (Differencing, 4.00 MBs)",
                                    "VHD 001 (Dynamic, 8.00 MBs) (hidden)", "VHD 002 (Differencing, 8.00 MBs)",
                                    "VHD 003 (Raw, 4.00 MBs)"})
        EXPECT_NE(tree.out.find(line), std::string::npos) << line << "\n" << tree.out;
    EXPECT_NE(cli({"info", "0/0/2"}).out.find("Parent: VHD 001"), std::string::npos);
    EXPECT_NE(cli({"info", "0/0/0"}).out.find("Parent: VHD 003"), std::string::npos);
    auto page = cli({"info", "0/0"}).out;
    EXPECT_NE(page.find("notes.txt: 10 bytes"), std::string::npos) << page;
    EXPECT_NE(page.find("sub: folder"), std::string::npos) << page;

    auto exported = [&](const std::string& what, const std::string& node) {
        const std::string out = dir.File("out-" + std::to_string(++exports));
        fs::create_directory(out);
        auto r = cli({"export", what, node, "--to", out});
        EXPECT_EQ(r.status, 0) << what << " " << node << "\n" << r.err;
        return out;
    };
    EXPECT_TRUE(ReadAll(exported("img", "0/0/2") + "/VHD002.img") == expectedChild);
    EXPECT_TRUE(ReadAll(exported("img", "0/0/0") + "/VHD000.img") == expectedOverRaw);
    const std::string all = exported("all", "0/0");
    for (const char* name : {"VHD001.vhd", "VHD002.vhd"}) ExpectHostRules(all + "/" + name);
    const std::string qcow2 = exported("qcow2", "0/0/2") + "/VHD002.qcow2", back = dir.File("back.raw");
    MustRun({"qemu-img", "convert", "-q", "-f", "qcow2", "-O", "raw", qcow2, back});
    EXPECT_TRUE(ReadAll(back) == expectedChild);

    // Nothing is written into the folder itself; another folder of its file system may
    // take outputs (the folder and its files are the source).
    auto r = cli({"export", "img", "0/0/2", "--to", folder + "/sub"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("lies inside the source drive 0"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(folder + "/sub/VHD002.img"));
    fs::create_directory(source.File("out"));
    r = cli({"export", "img", "0/0/2", "--to", source.File("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(source.File("out/VHD002.img")) == expectedChild);
    // Partition copies make no sense for a folder.
    r = cli({"export", "partition", "0/0", "--to", dir.File("sr.prt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a folder of disk files is no partition"), std::string::npos) << r.err;
}

// A folder drive is the same drive while its files are: a file added, removed or
// replaced under its name makes it another (the places of the files move), data
// written into a file does not.
TEST(FolderDrive, ItsIdentityIsItsFilesNamesAndInodes) {
    TempDir dir;
    WriteAt(dir.File("a.vhd"), 0, std::vector<uint8_t>(1024, 1));
    WriteAt(dir.File("b.vhd"), 0, std::vector<uint8_t>(1024, 2));
    const std::string first = DriveIdentity(dir.path());
    EXPECT_EQ(first.rfind("folder ", 0), 0u) << first;
    WriteAt(dir.File("a.vhd"), 1024, std::vector<uint8_t>(512, 3));
    EXPECT_EQ(DriveIdentity(dir.path()), first);
    WriteAt(dir.File("0.vhd"), 0, std::vector<uint8_t>(512, 4));
    const std::string added = DriveIdentity(dir.path());
    EXPECT_NE(added, first);
    WriteAt(dir.File("b.new"), 0, std::vector<uint8_t>(1024, 2));
    fs::rename(dir.File("b.new"), dir.File("b.vhd"));
    EXPECT_NE(DriveIdentity(dir.path()), added);

    // Each file at its place; between and after them, zeros.
    std::string error;
    auto drive = FolderDrive::Open(dir.path(), &error);
    ASSERT_TRUE(drive) << error;
    const auto& entries = *drive->FolderEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "a.vhd");
    std::vector<uint8_t> bytes(2048, 0xEE);
    ASSERT_EQ(drive->ReadAt(entries[1].firstSector * 512, bytes).bytes, 2048u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1024], 3);
    EXPECT_EQ(bytes[1536], 0);
    EXPECT_EQ(drive->NextData(entries[1].firstSector * 512 + 1536), entries[2].firstSector * 512);
}
