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

// Everything under the output against everything under each source, through a fake
// sysfs and mount table: a loop device, a second loop device over another part of
// the same image file, a partition and its sibling, a file system mounted from a
// device sysfs does not list (btrfs, overlayfs, NFS), and links to the output.
TEST(SourceGuard, AnythingUnderBothRefusesTheOutput) {
    TempDir dir;
    struct stat st {};
    ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
    const std::string folderDevice = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string image = dir.File("src.img");
    MakeSparseFile(image, 1 << 20);
    auto node = [&](const std::string& name, unsigned maj, unsigned min) {
        std::string path = dir.File(name);
        return mknod(path.c_str(), S_IFBLK | 0600, makedev(maj, min)) == 0 ? path : std::string();
    };
    const std::string loopA = node("loopA", 7, 201), loopB = node("loopB", 7, 202), disk = node("disk", 250, 7),
                      part1 = node("part1", 250, 8), part2 = node("part2", 250, 9), other = node("other", 250, 20);
    if (loopA.empty()) GTEST_SKIP() << "cannot make device nodes here";

    // A sysfs where both loop devices are backed by the image, the disk has two
    // partitions, and the output folder's device is `folderIs` (or unknown).
    auto sysfs = [&](const std::string& name, const std::string& folderIs) {
        fs::path sys = dir.File(name);
        fs::path devices = sys / "devices";
        auto entry = [&](const fs::path& at, const std::string& number) {
            fs::create_directories(at);
            std::ofstream(at / "dev") << number << "\n";
            fs::create_directories(sys / "dev" / "block");
            if (!fs::exists(sys / "dev" / "block" / number)) fs::create_directory_symlink(at, sys / "dev" / "block" / number);
        };
        for (const auto& [loop, number] : {std::pair{"loopA", "7:201"}, std::pair{"loopB", "7:202"}}) {
            entry(devices / loop, number);
            fs::create_directories(devices / loop / "loop");
            std::ofstream(devices / loop / "loop" / "backing_file") << image << "\n";
        }
        entry(devices / "disk", "250:7");
        entry(devices / "disk" / "part1", "250:8");
        entry(devices / "disk" / "part2", "250:9");
        std::ofstream(devices / "disk" / "part1" / "partition") << "1\n";
        std::ofstream(devices / "disk" / "part2" / "partition") << "2\n";
        entry(devices / "other", "250:20");
        if (!folderIs.empty()) fs::create_directory_symlink(devices / folderIs, sys / "dev" / "block" / folderDevice);
        return sys.string();
    };
    const std::string overLoop = sysfs("sys-loop", "loopB"), overPartition = sysfs("sys-part", "disk/part2"),
                      unknown = sysfs("sys-none", "");
    // The output folder's device as btrfs (or overlayfs) mounted from the second partition.
    const std::string mounts = dir.File("mountinfo");
    std::ofstream(mounts) << "36 25 " << folderDevice << " / /srv rw,relatime shared:1 - btrfs " << part2
                          << " rw,space_cache\n";
    const std::string noMounts = dir.File("no-mountinfo");
    std::ofstream(noMounts) << "";
    fs::create_directory_symlink(dir.path(), dir.File("linked"));
    fs::create_symlink(image, dir.File("image-link"));

    struct Case {
        const char* output;
        std::string path, sys, mountInfo;
        std::vector<std::pair<std::string, bool>> sources;  // source, refused
    } cases[] = {
        {"a file on a loop device over part of the image", dir.File("out.img"), overLoop, noMounts,
         {{image, true}, {loopA, true}, {disk, false}, {part1, false}, {other, false}}},
        {"a file reached through a linked folder", dir.File("linked/out.img"), overLoop, noMounts,
         {{loopA, true}, {other, false}}},
        {"a file on a partition", dir.File("out.img"), overPartition, noMounts,
         {{image, false}, {loopA, false}, {disk, true}, {part1, true}, {part2, true}, {other, false}}},
        {"a file on btrfs of a partition", dir.File("out.img"), unknown, mounts,
         {{disk, true}, {part1, true}, {loopA, false}, {other, false}}},
        {"the second loop device itself", loopB, unknown, noMounts,
         {{image, true}, {loopA, true}, {disk, false}, {other, false}}},
        {"a partition itself", part2, unknown, noMounts, {{disk, true}, {part1, true}, {image, false}, {other, false}}},
        {"the image through a link", dir.File("image-link"), unknown, noMounts, {{image, true}, {other, false}}},
    };
    for (const auto& c : cases)
        for (const auto& [source, refused] : c.sources) {
            std::string why = CheckOutputAgainstSources(c.path, {source}, c.sys, c.mountInfo);
            EXPECT_EQ(!why.empty(), refused) << c.output << " against " << source << ": " << why;
        }
}
