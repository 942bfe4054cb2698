// A hostile or wiped XFS superblock is turned away before libfsxfs walks its groups:
// the library keeps going past groups it cannot read and would be held for hours.

#include <gtest/gtest.h>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"
#include "storage/drive.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

constexpr uint64_t kBlock = 4096, kGroupBlocks = 4096;  // 16 MiB groups, the smallest XFS allows

struct Layout {
    const char* name;
    uint64_t driveBytes;
    uint32_t groups;
    uint64_t dataBlocks;
    uint32_t groupHeaders;  // groups whose inode header ("XAGI") is written
    const char* reason;     // in the refusal, or nullptr when the layout passes
};

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    Put32(b, at, uint32_t(v >> 32));
    Put32(b, at + 4, uint32_t(v));
}

std::vector<uint8_t> Superblock(uint32_t groups, uint64_t dataBlocks) {
    std::vector<uint8_t> s(512, 0);
    std::copy_n("XFSB", 4, s.begin());
    Put32(s, 4, kBlock);
    Put64(s, 8, dataBlocks);
    Put64(s, 56, 128);  // root inode
    Put32(s, 84, kGroupBlocks);
    Put32(s, 88, groups);
    s[102] = 0x02;                      // 512-byte sectors
    s[104] = 0x02;                      // 512-byte inodes
    s[106] = 0x00, s[107] = 8;          // inodes per block
    s[120] = 12;                        // log2 of the block size
    return s;
}

}  // namespace

TEST(XfsLayout, GroupsThatCannotBeThereAreRefusedBeforeTheLibrary) {
    constexpr uint64_t kGroup = kBlock * kGroupBlocks;
    const Layout cases[] = {
        {"sound four groups", 4 * kGroup, 4, 4 * kGroupBlocks, 4, nullptr},
        {"millions of groups for a few blocks", 4 * kGroup, 1u << 24, 4 * kGroupBlocks, 4,
         "geometry does not hold together"},
        {"groups beyond the drive", 4 * kGroup, 100000, 100000ull * kGroupBlocks, 4, "more than the"},
        {"a wiped disk's empty groups", 200 * kGroup, 200, 200 * kGroupBlocks, 100, "have no inode header"},
        {"a few groups damaged", 200 * kGroup, 200, 200 * kGroupBlocks, 190, nullptr},
    };
    for (const Layout& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File("xfs.img");
        MakeSparseFile(path, c.driveBytes);
        WriteAt(path, 0, Superblock(c.groups, c.dataBlocks));
        for (uint32_t g = 0; g < c.groupHeaders; ++g) WriteAt(path, g * kGroup + 1024, {'X', 'A', 'G', 'I'});
        std::string error;
        std::shared_ptr<Drive> drive = FileDrive::Open(path, &error);
        ASSERT_TRUE(drive) << error;
        std::string why;
        auto fs = OpenXfsFileSystem(drive, why);
        EXPECT_FALSE(fs);  // nothing else of a file system is there
        if (c.reason) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        } else {
            for (const char* ours : {"geometry", "more than the", "inode header"})
                EXPECT_EQ(why.find(ours), std::string::npos) << why;
        }
    }
}
