// A repository whose volume holds XFS (made without root by mkfs.xfs from a proto
// file): its VHD chain, raw and QCOW2 files listed by the file rules and exported
// exactly, without a mount; and a data fork kept as a B+tree decoded.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ext/xfs_volume.h"
#include "storage/bytes.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

const std::string kSr = "6d7e8f90-a1b2-4c3d-9e4f-5a6b7c8d9e0f";
const std::string kA = "a1a1a1a1-2222-4333-8444-555555555501";  // a dynamic VHD
const std::string kB = "b2b2b2b2-2222-4333-8444-555555555502";  // its child
const std::string kC = "c3c3c3c3-2222-4333-8444-555555555503";  // a raw disk
const std::string kD = "d4d4d4d4-2222-4333-8444-555555555504";  // a QCOW2 disk
constexpr uint64_t kSmall = 4 << 20;

// Copies `from` into `to` at byte `at`, leaving its zero pieces unwritten (sparse).
void CopySparse(const std::string& from, const std::string& to, uint64_t at) {
    const std::vector<uint8_t> bytes = ReadAll(from);
    constexpr size_t kPiece = 64 << 10;
    for (size_t i = 0; i < bytes.size(); i += kPiece) {
        const size_t n = std::min(kPiece, bytes.size() - i);
        if (std::any_of(bytes.begin() + long(i), bytes.begin() + long(i + n), [](uint8_t b) { return b != 0; }))
            WriteAt(to, at + i, std::vector<uint8_t>(bytes.begin() + long(i), bytes.begin() + long(i + n)));
    }
}

TEST(XfsRepository, ItsChainIsListedAndExportedExactlyWithoutAMount) {
    TempDir dir;
    std::vector<uint8_t> rawA;
    const std::vector<uint8_t> vhdA = QemuDynamicVhd(dir.path(), kSmall, 5, &rawA);
    const std::vector<uint8_t> vhdB = DifferencingVhd(kSmall, FooterUniqueId(vhdA), {{4100, 0xB2}, {100, 0xB3}}, kA + ".vhd");
    std::vector<uint8_t> expectedB = rawA;
    std::memset(expectedB.data() + 4100 * 512, 0xB2, 512);
    std::memset(expectedB.data() + 100 * 512, 0xB3, 512);
    std::vector<uint8_t> rawC(3 << 20);
    for (size_t i = 0; i < rawC.size(); ++i) rawC[i] = uint8_t(i / 512 * 3 + i % 11);
    const std::string files = dir.File("files");
    fs::create_directory(files);
    WriteAt(files + "/a.vhd", 0, vhdA);
    WriteAt(files + "/b.vhd", 0, vhdB);
    WriteAt(files + "/c.raw", 0, rawC);
    MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "qcow2", files + "/c.raw", files + "/d.qcow2"});
    const std::string proto = dir.File("proto.txt");
    const std::string text = "/dummy\n0 0\nd--755 0 0\n" + kA + ".vhd ---644 0 0 " + files + "/a.vhd\n" + kB +
                             ".vhd ---644 0 0 " + files + "/b.vhd\n" + kC + ".raw ---644 0 0 " + files + "/c.raw\n" +
                             kD + ".qcow2 ---644 0 0 " + files + "/d.qcow2\nnotes.txt ---644 0 0 " + files +
                             "/c.raw\nsub d--755 0 0\n$\n$\n";
    WriteAt(proto, 0, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string xfs = dir.File("xfs.img");
    MakeSparseFile(xfs, 320 << 20);
    MustRun({"mkfs.xfs", "-q", "-f", "-p", proto, xfs});
    const std::string disk = dir.File("disk.img");
    const std::vector<uint64_t> first =
        LayLvmRepository(disk, "XSLocalEXT-" + kSr, {{kSr, {}, {}, (320 << 20) / (4 << 20)}});
    CopySparse(xfs, disk, first[0] * 512);

    auto tree = RunCli(disk, {"tree", "--quick"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    for (const std::string& line : {"SR 000 (XFS ", "VHD 000 (Dynamic, 4.00 MBs)", "VHD 001 (Differencing, 4.00 MBs)",
                                    "VHD 002 (Raw, 3.00 MBs)", "VHD 003 (QCOW2, 3.00 MBs)"})
        EXPECT_NE(tree.out.find(line), std::string::npos) << line << "\n" << tree.out;
    EXPECT_NE(RunCli(disk, {"info", "0/0/1"}).out.find("Parent: VHD 000"), std::string::npos);
    auto page = RunCli(disk, {"info", "0/0"}).out;
    EXPECT_NE(page.find("Type: XFS"), std::string::npos) << page;
    EXPECT_NE(page.find("notes.txt: 3.00 MBs, not a kind the scan knows"), std::string::npos) << page;
    EXPECT_NE(page.find("sub: folder"), std::string::npos) << page;

    const std::string out = dir.File("out");
    fs::create_directory(out);
    auto chain = RunCli(disk, {"export", "img", "0/0/1", "--to", out});
    EXPECT_EQ(chain.status, 0) << chain.err;
    EXPECT_TRUE(ReadAll(out + "/VHD001.img") == expectedB);
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == rawA);
    EXPECT_EQ(RunCli(disk, {"export", "img", "0/0/2", "--to", out}).status, 0);
    EXPECT_TRUE(ReadAll(out + "/VHD002.img") == rawC);
    EXPECT_EQ(RunCli(disk, {"export", "img", "0/0/3", "--to", out}).status, 0);
    EXPECT_TRUE(ReadAll(out + "/VHD003.img") == rawC);
    // The VHD as it lies in its file: the same bytes as put in.
    auto volume = RunCli(disk, {"export", "volume", "0/0/1", "--to", out + "/b.vhd"});
    EXPECT_EQ(volume.status, 0) << volume.err;
    EXPECT_TRUE(ReadAll(out + "/b.vhd") == vhdB);
}

// A file whose inode libfsxfs refuses gives no name through it: it is said by its
// place in the folder, and the scan ends as for any structure it cannot read.
TEST(XfsRepository, AFileWhoseInodeIsRefusedIsSaidNotDropped) {
    TempDir dir;
    const std::string files = dir.File("files");
    fs::create_directory(files);
    WriteAt(files + "/a.vhd", 0, QemuDynamicVhd(dir.path(), kSmall, 7));
    const std::string proto = dir.File("proto.txt");
    const std::string text = "/dummy\n0 0\nd--755 0 0\n" + kA + ".vhd ---644 0 0 " + files + "/a.vhd\n" + kC +
                             ".raw ---644 0 0 " + files + "/a.vhd\n$\n";
    WriteAt(proto, 0, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string xfs = dir.File("xfs.img");
    MakeSparseFile(xfs, 320 << 20);
    MustRun({"mkfs.xfs", "-q", "-f", "-i", "size=512", "-p", proto, xfs});
    // The raw file's inode: its magic "IN" broken.
    const std::string listing = RunCommand({"xfs_db", "-r", "-c", "path /", "-c", "ls", xfs}).out;
    const size_t line = listing.rfind('\n', listing.find(kC + ".raw"));
    const uint64_t inode = std::stoull(listing.substr(line + 1 + 11, 20));
    const std::string where = RunCommand({"xfs_db", "-r", "-c", "inode " + std::to_string(inode), "-c", "daddr", xfs}).out;
    const uint64_t daddr = std::stoull(where.substr(where.find("is ") + 3));
    ASSERT_EQ(ReadAll(xfs)[daddr * 512], 'I');
    WriteAt(xfs, daddr * 512, {'X', 'X'});
    const std::string disk = dir.File("disk.img");
    const std::vector<uint64_t> first = LayLvmRepository(disk, "XSLocalEXT-" + kSr, {{kSr, {}, {}, (320 << 20) / (4 << 20)}});
    CopySparse(xfs, disk, first[0] * 512);

    auto tree = RunCli(disk, {"tree", "--quick"});
    EXPECT_EQ(tree.status, 1) << tree.err;
    EXPECT_NE(tree.out.find("VHD 000 (Dynamic, 4.00 MBs)"), std::string::npos) << tree.out;
    EXPECT_NE(tree.err.find("entry 2 of the top folder"), std::string::npos) << tree.err;
    EXPECT_NE(tree.err.find("its inode cannot be read"), std::string::npos) << tree.err;
}

// A data fork too long for the inode, as XFS keeps it: a root in the inode pointing
// at a leaf block ("BMA3") that holds the extents.
TEST(XfsExtents, AForkKeptAsATreeIsReadThroughItsLeaves) {
    XfsGeometry g;
    g.blockSize = 4096;
    g.agBlocks = 16384;
    g.agBlockLog = 14;
    g.inodesPerBlockLog = 3;
    g.inodeSize = 512;
    g.blocks = 65536;
    std::vector<uint8_t> inode(512, 0);
    inode[0] = 'I';
    inode[1] = 'N';
    inode[4] = 3;   // version 3: the fork begins at byte 176
    inode[5] = 3;   // B+tree
    inode[82] = 0;  // no attribute fork
    std::span<uint8_t> fork(inode.data() + 176, 512 - 176);
    WriteBe(fork, 0, 2, 1);  // level 1
    WriteBe(fork, 2, 2, 1);  // one record
    const size_t most = (fork.size() - 4) / 16;
    WriteBe(fork, 4, 8, 0);                           // key: file block 0
    WriteBe(fork, 4 + most * 8, 8, (1ull << 14) | 7);  // pointer: group 1, block 7
    auto extent = [](std::span<uint8_t> at, uint64_t fileBlock, uint64_t fsBlock, uint64_t count, bool unwritten) {
        WriteBe(at, 0, 8, (uint64_t(unwritten) << 63) | fileBlock << 9 | fsBlock >> 43);
        WriteBe(at, 8, 8, (fsBlock & ((1ull << 43) - 1)) << 21 | count);
    };
    std::vector<uint8_t> leaf(4096, 0);
    std::memcpy(leaf.data(), "BMA3", 4);
    WriteBe(leaf, 4, 2, 0);
    WriteBe(leaf, 6, 2, 2);
    extent(std::span<uint8_t>(leaf).subspan(72, 16), 0, (2ull << 14) | 100, 5, false);
    extent(std::span<uint8_t>(leaf).subspan(88, 16), 9, 300, 2, true);
    std::vector<uint64_t> asked;
    auto read = [&](uint64_t block, std::vector<uint8_t>& bytes) {
        asked.push_back(block);
        bytes = leaf;
        return true;
    };
    std::vector<XfsExtent> extents;
    std::string why;
    ASSERT_TRUE(XfsDataExtents(g, inode, read, extents, why)) << why;
    EXPECT_EQ(asked, std::vector<uint64_t>{(1ull << 14) | 7});
    ASSERT_EQ(extents.size(), 2u);
    EXPECT_EQ(extents[0].fsBlock, (2ull << 14) | 100);
    EXPECT_EQ(extents[0].count, 5u);
    EXPECT_FALSE(extents[0].unwritten);
    EXPECT_EQ(extents[1].fileBlock, 9u);
    EXPECT_TRUE(extents[1].unwritten);
    uint64_t offset = 0;
    ASSERT_TRUE(XfsBlockOffset(g, extents[0].fsBlock, offset));
    EXPECT_EQ(offset, (2ull * 16384 + 100) * 4096);
    // A leaf that claims more records than it holds is refused, not read past.
    WriteBe(leaf, 6, 2, 60000);
    extents.clear();
    EXPECT_FALSE(XfsDataExtents(g, inode, read, extents, why));
}

}  // namespace
