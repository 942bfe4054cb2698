/*
 * Feeds a hand-written mount table to the local drive listing and checks which mounts count as
 * drives, their types and the label made from them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "pages/local_drives.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;

TEST(LocalDrives, KindsFromTheMountTable) {
    TempDir dir;
    // The table escapes a space in a path as \040, which must be decoded before the path is used
    // or shown.
    std::ofstream(dir.File("mounts")) << "proc /proc proc rw 0 0\n"
                                         "tmpfs /run tmpfs rw 0 0\n"
                                         "server:/export /mnt/with\\040space nfs4 rw 0 0\n"
                                         "sysfs /sys sysfs rw 0 0\n"
                                         "cd /media/cd iso9660 ro 0 0\n"
                                         "tmpfs /run tmpfs rw 0 0\n";  // mounted over again: still one drive
    LocalDriveRoots roots;
    roots.mounts = dir.File("mounts");
    auto drives = ListLocalDrives(roots);
    ASSERT_EQ(drives.size(), 2u);  // not on a block device: only network and RAM file systems count
    // Drives keep the order of the mount table; sorted by path, /mnt would come first.
    EXPECT_EQ(drives[0].rootPath, "/run");
    EXPECT_EQ(drives[0].driveType, 6);
    // The size comes from the running system, so this needs a /run directory on the machine.
    EXPECT_TRUE(drives[0].sizeKnown);
    EXPECT_EQ(drives[1].rootPath, "/mnt/with space");
    EXPECT_EQ(drives[1].driveType, 4);
    EXPECT_EQ(drives[1].fileSystem, "nfs4");
    EXPECT_FALSE(drives[1].sizeKnown);  // not mounted here
    EXPECT_EQ(LocalDriveLabel(drives[1]), "Remote Disk (/mnt/with space, nfs4)");
}
