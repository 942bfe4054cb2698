#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "export/source_guard.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

TEST(SourceGuard, SameFileAndFileSystemsOfTheSource) {
    TempDir dir;
    std::string image = dir.File("disk.img");
    MakeSparseFile(image, 1 << 20);
    EXPECT_FALSE(CheckOutputAgainstSources(image, {image}).empty());
    EXPECT_TRUE(CheckOutputAgainstSources(dir.File("out.img"), {image}).empty());

    // A source block device whose number is the device of the output's file system:
    // writing there would write onto the source. Its partition's file system too.
    struct stat st {};
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    std::string node = dir.File("source-disk");
    if (mknod(node.c_str(), S_IFBLK | 0600, st.st_dev) != 0) GTEST_SKIP() << "cannot make device nodes here";
    EXPECT_NE(CheckOutputAgainstSources(dir.File("out.img"), {node}).find("file system of the source"), std::string::npos);

    // The folder's device as partition 1 of a disk 250:7 (a fake sysfs says so).
    fs::path sys = dir.File("sys");
    fs::path disk = sys / "devices" / "disk";
    fs::path part = disk / "part1";
    fs::create_directories(part);
    std::ofstream(disk / "dev") << "250:7\n";
    std::ofstream(part / "partition") << "1\n";
    fs::create_directories(sys / "dev" / "block");
    fs::create_symlink(part, sys / "dev" / "block" / (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))));
    std::string wholeDisk = dir.File("whole-disk");
    ASSERT_EQ(mknod(wholeDisk.c_str(), S_IFBLK | 0600, makedev(250, 7)), 0);
    EXPECT_FALSE(CheckOutputAgainstSources(dir.File("out.img"), {wholeDisk}, sys.string()).empty());
    std::string otherDisk = dir.File("other-disk");
    ASSERT_EQ(mknod(otherDisk.c_str(), S_IFBLK | 0600, makedev(250, 9)), 0);
    EXPECT_TRUE(CheckOutputAgainstSources(dir.File("out.img"), {otherDisk}, sys.string()).empty());
}
