// Names from the host's pool metadata backup when no management database is found: a
// repository holds the backup disk as the host's backup script makes it (an ext3 file
// system without a partition table, its marker file, the newest dump of the database
// and a rotated older one), made by mkfs.ext3 -d and laid into the repository as a VHD.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

const std::string kRepository = "6d5c4b3a-2918-4776-a5b4-c3d2e1f0a9b8";
const std::string kDisk = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kBackupDisk = "9e8d7c6b-5a49-4837-a261-5f4e3d2c1b0a";
const std::string kPool = "11223344-5566-4778-8899-aabbccddeeff";
constexpr int64_t kNewest = 1796040000;  // 2026-11-30 12:00:00 UTC
constexpr int64_t kOlder = 1795953600;   // a day before

std::string Database(const std::string& disk, const std::string& vm) {
    return "<database><manifest/><table name=\"SR\"><row ref=\"OpaqueRef:s\" uuid=\"" + kRepository +
           "\" name__label=\"Local storage\" name__description=\"\"/></table><table name=\"VDI\"><row "
           "ref=\"OpaqueRef:d\" uuid=\"" + kDisk + "\" name__label=\"" + disk +
           "\"/></table><table name=\"VBD\"><row ref=\"OpaqueRef:b\" VDI=\"OpaqueRef:d\" VM=\"OpaqueRef:v\"/></table>"
           "<table name=\"VM\"><row ref=\"OpaqueRef:v\" uuid=\"a1b2c3d4-e5f6-4789-8abc-def012345678\" name__label=\"" + vm +
           "\" is_control_domain=\"false\"/></table></database>";
}

struct File {
    std::string path;
    std::string text;
    int64_t modified;
};

struct Case {
    const char* what;
    std::vector<File> files;
    const char* tree;        // the data disk's line, or the repository's label
    const char* page;        // in the repository's page; null when no backup date is shown
    const char* warning;     // on standard error; null when none
};

}  // namespace

TEST(PoolBackup, NamesComeFromTheNewestUsableDump) {
    const std::string marker = ".ctxs-metadata-backup";
    const Case cases[] = {
        {"the newest dump",
         {{marker, "1\n", kOlder}, {kPool + ".db", Database("web01 disk 0", "web 01"), kNewest},
          {kPool + ".db.1", Database("old disk", "old vm"), kOlder},
          {"metadata/2026-11-30-10-40-00/SRMETA.xml", "<meta/>", kNewest}},
         "VHD 001 (Dynamic, 12.00 MBs) web01 disk 0 [VM web 01]",
         "  Names Backup: 2026-11-30 12:00:00 UTC", nullptr},
        {"a damaged newest dump gives way to the rotated one",
         {{marker, "1\n", kOlder}, {kPool + ".db", "<database><table", kNewest},
          {kPool + ".db.1", Database("old disk", "old vm"), kOlder}},
         "VHD 001 (Dynamic, 12.00 MBs) old disk [VM old vm]", "  Names Backup: 2026-11-29 12:00:00 UTC",
         "the pool metadata backup " "11223344-5566-4778-8899-aabbccddeeff.db on VHD 000 of SR 000, Hard Drive 00 gives no names"},
        {"no marker: not a backup disk",
         {{kPool + ".db", Database("web01 disk 0", "web 01"), kNewest}}, "VHD 001 (Dynamic, 12.00 MBs)\n", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string content = dir.File("backup");
        for (const File& f : c.files) {
            fs::create_directories(fs::path(content + "/" + f.path).parent_path());
            std::ofstream(content + "/" + f.path) << f.text;
            MustRun({"touch", "-d", "@" + std::to_string(f.modified), content + "/" + f.path});
        }
        const std::string raw = dir.File("backup.raw"), vhd = dir.File("backup.vhd");
        MakeSparseFile(raw, 8 << 20);
        MustRun({"mkfs.ext3", "-q", "-F", "-d", content, raw});
        MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd});
        const std::string disk = dir.File("disk.img");
        LayLvmRepository(disk, "VG_XenStorage-" + kRepository,
                         {{"VHD-" + kDisk, QemuDynamicVhd(dir.path(), 12 << 20, 3)}, {"VHD-" + kBackupDisk, ReadAll(vhd)}});
        auto tree = RunCommand({Binary("corvanta-cli"), "--drive", disk, "tree", "--quick"});
        EXPECT_EQ(tree.status, 0) << tree.err;
        EXPECT_NE(tree.out.find(c.tree), std::string::npos) << tree.out;
        auto page = RunCommand({Binary("corvanta-cli"), "--drive", disk, "info", "0/0"});
        if (c.page) {
            EXPECT_NE(page.out.find(c.page), std::string::npos) << page.out;
            EXPECT_NE(page.out.find("  Label: Local storage"), std::string::npos) << page.out;
        } else {
            EXPECT_EQ(page.out.find("Names Backup"), std::string::npos) << page.out;
        }
        if (c.warning) EXPECT_NE(tree.err.find(c.warning), std::string::npos) << tree.err;
    }
}
