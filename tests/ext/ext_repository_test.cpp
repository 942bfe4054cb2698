// EXT repositories: VHD files inside an ext3/ext4 file system on the repository's
// logical volume, listed and exported without a mount. File systems come from
// mkfs (-d) and debugfs; the exports are checked against debugfs dump + qemu-img.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ext/repository_files.h"
#include "lvm/metadata_writer.h"
#include "storage/drive.h"
#include "storage/bytes.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPart = 2048;
const char* kParentFile = "0b8d2f3a-5c1e-4e7f-9a2b-3c4d5e6f7a8b.vhd";
const char* kChildFile = "1c9e3a4b-6d2f-4f80-ab3c-4d5e6f7a8b9c.vhd";
// The volume: extents 1-4, then 9-12 of the physical volume (two segments).
const std::vector<Extents> kSegments = {{1, 4}, {9, 4}};

// A GPT disk whose partition holds the volume group "XSLocalEXT-…" with one logical
// volume, and in it the file system `fsImage`.
void LayExtRepository(const std::string& disk, const std::vector<uint8_t>& fsImage) {
    MakeSparseFile(disk, 80 << 20);
    MustRun({"sgdisk", "-n", "1:2048:0", "-t", "1:8e00", disk});
    VgSpec vg;
    vg.name = "XSLocalEXT-5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a";
    vg.deviceSectors = (80 << 20) / 512 - 2048 - 34;
    vg.volumes.push_back({"5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a", {{0, 4, 1}, {4, 4, 9}}});
    WriteAt(disk, kPart * 512, PhysicalVolumeHead(vg));
    WriteIntoVolume(disk, kPart, kSegments, fsImage);
}

class ExtRepository : public ::testing::Test {
protected:
    void SetUp() override {
        files = dir.File("files");
        fs::create_directory(files);
        parent = QemuDynamicVhd(dir.path(), 6 << 20, 5, &raw);
        WriteAt(files + "/" + kParentFile, 0, parent);
        child = DifferencingVhd(6 << 20, FooterUniqueId(parent), {{2048 + 7, 0xE7}});
        WriteAt(files + "/" + kChildFile, 0, child);
        WriteAt(files + "/notes.txt", 0, std::vector<uint8_t>(100, 'x'));  // not a VHD file
        expectedChild = raw;
        std::memset(expectedChild.data() + (2048 + 7) * 512, 0xE7, 512);
    }

    // mkfs (ext4 with extents, or ext3 with indirect blocks) of 32 MiB holding `files`.
    std::vector<uint8_t> FileSystem(const std::string& mkfs, const std::string& blockSize = "1024") {
        std::string image = dir.File("fs.img");
        MakeSparseFile(image, 32 << 20);
        MustRun({mkfs, "-q", "-F", "-b", blockSize, "-d", files, image});
        return ReadAll(image);
    }

    // Small files fill a 32 MiB ext4 (1 KiB blocks); every other one goes; the files
    // written then land in the gaps between the ones that stay. Returns its path.
    std::string FragmentedFileSystem(const std::vector<std::string>& names) {
        std::string fillers = dir.File("fillers");
        fs::create_directory(fillers);
        for (int i = 0; i < 120; ++i)
            WriteAt(fillers + "/f" + std::to_string(i), 0, std::vector<uint8_t>(200 << 10, uint8_t(i)));
        std::string image = dir.File("fs.img");
        MakeSparseFile(image, 32 << 20);
        MustRun({"mkfs.ext4", "-q", "-F", "-b", "1024", "-d", fillers, image});
        std::string script;
        for (int i = 0; i < 120; i += 2) script += "rm /f" + std::to_string(i) + "\n";
        for (const auto& name : names) script += "write " + files + "/" + name + " " + name + "\n";
        WriteAt(dir.File("script"), 0, std::vector<uint8_t>(script.begin(), script.end()));
        MustRun({"debugfs", "-w", "-f", dir.File("script"), image});
        return image;
    }

    CommandResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        return RunCli(disk, std::move(args), env);
    }
    std::vector<uint8_t> Converted(const std::string& vhd) { return QemuRaw(vhd, dir.File("converted.raw")); }

    void ExpectListedAndExported(const std::string& what) {
        SCOPED_TRACE(what);
        auto tree = Cli({"tree", "--quick"});
        EXPECT_EQ(tree.status, 0) << tree.err;
        EXPECT_NE(tree.out.find("SR 000 (EXT"), std::string::npos) << tree.out;
        EXPECT_NE(tree.out.find("VHD 000 (Dynamic, 6.00 MBs)"), std::string::npos) << tree.out;
        EXPECT_NE(tree.out.find("VHD 001 (Differencing, 6.00 MBs)"), std::string::npos) << tree.out;
        auto info = Cli({"info", "0/0/1"});
        EXPECT_NE(info.out.find("Parent: VHD 000"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(std::string("Location: ") + kChildFile), std::string::npos) << info.out;

        std::string out = dir.File("out-" + what);
        fs::create_directory(out);
        auto r = Cli({"export", "img", "0/0/1", "--to", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadAll(out + "/VHD001.img") == expectedChild);
        EXPECT_TRUE(ReadAll(out + "/VHD000.img") == raw);
        // The parent file as debugfs takes it out of the file system, converted by qemu-img.
        std::string dumped = dir.File("dumped.vhd");
        MustRun({"debugfs", "-R", std::string("dump /") + kParentFile + " " + dumped, dir.File("fs.img")});
        EXPECT_TRUE(Converted(dumped) == ReadAll(out + "/VHD000.img"));
        r = Cli({"export", "vhd", "0/0/0", "--to", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Converted(out + "/VHD000.vhd") == raw);
    }

    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::string files;
    std::vector<uint8_t> raw, parent, child, expectedChild;
};

}  // namespace

TEST_F(ExtRepository, Ext4WithExtentsAndExt3WithIndirectBlocks) {
    LayExtRepository(disk, FileSystem("mkfs.ext4"));
    ExpectListedAndExported("ext4");
    LayExtRepository(disk, FileSystem("mkfs.ext3", "4096"));
    ExpectListedAndExported("ext3");
}

TEST_F(ExtRepository, AFragmentedFile) {
    std::string image = FragmentedFileSystem({kParentFile, kChildFile});
    auto extents = RunCommand({"debugfs", "-R", std::string("ex /") + kParentFile, image});
    ASSERT_GT(std::count(extents.out.begin(), extents.out.end(), '\n'), 3) << "not fragmented:\n" << extents.out;
    LayExtRepository(disk, ReadAll(image));
    ExpectListedAndExported("fragmented");
}

TEST_F(ExtRepository, DamagedSuperblockAndUnreadableSectors) {
    std::vector<uint8_t> image = FileSystem("mkfs.ext4", "4096");
    // An unreadable data sector of the parent file: zeros, listed, exit 3.
    LayExtRepository(disk, image);
    // Virtual sector 2048 (patterned, so stored, not a hole of the file) of the VHD's
    // first block: its table entry, past the bitmap sector.
    uint64_t tableOffset = ReadBe64(parent, 512 + 16);
    uint64_t fileSector = ReadBe32(parent, size_t(tableOffset)) + 1 + 2048;
    auto blocks = RunCommand({"debugfs", "-R", std::string("bmap /") + kParentFile + " " + std::to_string(fileSector / 8),
                              dir.File("fs.img")});
    ASSERT_EQ(blocks.status, 0);
    uint64_t fsSector = std::stoull(blocks.out) * 8 + fileSector % 8;  // 4 KiB blocks
    ASSERT_LT(fsSector, 4 * kExtentSectors);  // inside the first segment
    uint64_t driveSector = kPart + kPeStart + 1 * kExtentSectors + fsSector;
    std::string out = dir.File("out");
    fs::create_directory(out);
    auto r = Cli({"export", "vhd", "0/0/0", "--to", out}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(driveSector)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(std::to_string(driveSector)), std::string::npos) << r.err;

    // The superblock gone: the repository is listed, without VHDs, and says why.
    std::fill(image.begin() + 1024, image.begin() + 2048, 0);
    LayExtRepository(disk, image);
    auto tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 1);
    EXPECT_NE(tree.out.find("SR 000 (EXT"), std::string::npos) << tree.out;
    EXPECT_EQ(tree.out.find("VHD 000"), std::string::npos) << tree.out;
    EXPECT_NE(tree.err.find("cannot be opened"), std::string::npos) << tree.err;
}

TEST_F(ExtRepository, AllocatedButUnwrittenExtentsReadAsZeros) {
    // A file system laid over stale bytes (no discard), holding the VHD as a sparse
    // file; then its holes allocated (fallocate): unwritten extents over 0xAB bytes.
    std::string sparse = dir.File("sparse");
    fs::create_directory(sparse);
    MustRun({"cp", "--sparse=always", files + "/" + kParentFile, sparse + "/" + kParentFile});
    std::string image = dir.File("fs.img");
    WriteAt(image, 0, std::vector<uint8_t>(32 << 20, 0xAB));
    MustRun({"mkfs.ext4", "-q", "-F", "-E", "nodiscard", "-b", "4096", "-d", sparse, image});
    const std::string lastBlock = std::to_string((parent.size() + 4095) / 4096 - 1);
    MustRun({"debugfs", "-w", "-R", std::string("fallocate /") + kParentFile + " 0 " + lastBlock, image});
    auto extents = RunCommand({"debugfs", "-R", std::string("ex /") + kParentFile, image});
    ASSERT_NE(extents.out.find("Uninit"), std::string::npos) << "no unwritten extent:\n" << extents.out;
    // debugfs reads the VHD unchanged; so must we.
    std::string dumped = dir.File("dumped.vhd");
    MustRun({"debugfs", "-R", std::string("dump /") + kParentFile + " " + dumped, image});
    ASSERT_TRUE(ReadAll(dumped) == parent);
    LayExtRepository(disk, ReadAll(image));
    std::string out = dir.File("out");
    fs::create_directory(out);
    auto r = Cli({"export", "img", "0/0/0", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == raw);
}

TEST_F(ExtRepository, AnUnreadableBlockMapOrInodeIsNamed) {
    // The parent fragmented (an extent tree with a leaf block), its inode far from
    // the root folder's.
    std::string image = FragmentedFileSystem({kParentFile});
    LayExtRepository(disk, ReadAll(image));
    // File-system block → drive sector, through the volume's two segments (1 KiB blocks).
    auto driveSector = [](uint64_t fsSector) {
        uint64_t extent = fsSector / kExtentSectors;
        uint64_t physical = extent < 4 ? 1 + extent : 9 + (extent - 4);
        return kPart + kPeStart + physical * kExtentSectors + fsSector % kExtentSectors;
    };
    auto stat = RunCommand({"debugfs", "-R", std::string("stat /") + kParentFile, image});
    size_t etb = stat.out.find("(ETB0):");
    ASSERT_NE(etb, std::string::npos) << "no extent tree block:\n" << stat.out;
    uint64_t leafSector = driveSector(std::stoull(stat.out.substr(etb + 7)) * 2);
    auto imap = RunCommand({"debugfs", "-R", std::string("imap /") + kParentFile, image});
    size_t at = imap.out.find("located at block ");
    ASSERT_NE(at, std::string::npos) << imap.out;
    uint64_t block = std::stoull(imap.out.substr(at + 17));
    uint64_t offset = std::stoull(imap.out.substr(imap.out.find("offset ", at) + 7), nullptr, 16);
    uint64_t inodeSector = driveSector(block * 2 + offset / 512);

    for (auto [what, sector] : {std::pair{"block map", leafSector}, std::pair{"inode", inodeSector}}) {
        SCOPED_TRACE(what);
        auto tree = Cli({"tree", "--quick"}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(sector)});
        EXPECT_EQ(tree.status, 1) << tree.err;
        EXPECT_EQ(tree.out.find("VHD 000"), std::string::npos) << tree.out;
        EXPECT_NE(tree.err.find(std::string("file ") + kParentFile + ": its " + what), std::string::npos) << tree.err;
        EXPECT_NE(tree.err.find("drive sector " + std::to_string(sector)), std::string::npos) << tree.err;
        EXPECT_NE(tree.err.find("short read"), std::string::npos) << tree.err;  // libext2fs's own words
        EXPECT_EQ(tree.err.find("Unknown code"), std::string::npos) << tree.err;
    }
}

TEST_F(ExtRepository, ANeverWrittenDynamicVhdIsListed) {
    // qemu-img's fresh dynamic VHD: footer, header, a table with no block allocated.
    std::string empty = dir.File("empty");
    fs::create_directory(empty);
    const std::string name = "2d0f4b5c-7e3a-4a91-bc4d-5e6f7a8b9cad.vhd";
    MustRun({"qemu-img", "create", "-q", "-f", "vpc", "-o", "subformat=dynamic", empty + "/" + name, "16M"});
    std::string image = dir.File("fs.img");
    MakeSparseFile(image, 32 << 20);
    MustRun({"mkfs.ext4", "-q", "-F", "-d", empty, image});
    LayExtRepository(disk, ReadAll(image));
    auto tree = Cli({"tree", "--quick"});
    EXPECT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("VHD 000 (Dynamic, 16."), std::string::npos) << tree.out;
    std::string out = dir.File("out");
    fs::create_directory(out);
    auto r = Cli({"export", "img", "0/0/0", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == QemuRaw(empty + "/" + name, dir.File("converted.raw")));
}

TEST_F(ExtRepository, TheListingStopsWhenCancelled) {
    std::string image = dir.File("fs.img");
    WriteAt(image, 0, FileSystem("mkfs.ext4"));
    auto drive = FileDrive::Open(image, nullptr);
    ASSERT_TRUE(drive);
    CancelFlag cancel{0};
    EXPECT_EQ(ListExtFiles(drive.get(), ImageMap::Contiguous(0), &cancel).files.size(), 3u);  // notes.txt too
    cancel = 1;
    EXPECT_THROW(ListExtFiles(drive.get(), ImageMap::Contiguous(0), &cancel), ScanCancelled);
}
