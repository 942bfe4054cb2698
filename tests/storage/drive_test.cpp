#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

#include "storage/disk_geometry.h"
#include "storage/drive.h"
#include "partitions/hard_drives.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "testkit/guards.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {
std::vector<uint8_t> Pattern(size_t sectors) {
    std::vector<uint8_t> bytes(sectors * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i / 512 + i);
    return bytes;
}
}  // namespace

TEST(ReadSector, ReadsAndRefusesUnreachable) {
    TempDir dir;
    auto bytes = Pattern(4);
    bytes.resize(bytes.size() + 300);  // a partial sector at the end is not a sector
    WriteAt(dir.File("d.img"), 0, bytes);
    std::string error;
    auto drive = FileDrive::Open(dir.File("d.img"), &error);
    ASSERT_TRUE(drive) << error;
    uint8_t buffer[512];
    ASSERT_EQ(ReadSector(drive.get(), 0, buffer), 0);
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data(), 512));
    ASSERT_EQ(ReadSector(drive.get(), 3, buffer), 0);
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 3 * 512, 512));

    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(ReadSector(drive.get(), 4, buffer), 2);  // short: only 300 bytes
    EXPECT_EQ(ReadSector(drive.get(), 1000, buffer), 2);
    EXPECT_EQ(ReadSector(drive.get(), uint64_t(1) << 54, buffer), 2);
    EXPECT_EQ(ReadSector(nullptr, 0, buffer), 2);
    EXPECT_EQ(buffer[0], 0xAB);  // unchanged after a refused read

    uint64_t length = 0;
    ASSERT_TRUE(drive->Length(length));
    EXPECT_EQ(length >> 9, 4u);
}

TEST(ReadSector, InjectedFaultsReadAsUnreadable) {
    auto faulty = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(Pattern(8)));
    faulty->FailSector(2);
    faulty->ShortSector(5);
    uint8_t buffer[512];
    EXPECT_EQ(ReadSector(faulty.get(), 1, buffer), 0);
    EXPECT_EQ(ReadSector(faulty.get(), 2, buffer), 2);
    EXPECT_EQ(ReadSector(faulty.get(), 5, buffer), 2);
    EXPECT_EQ(ReadSector(faulty.get(), 6, buffer), 0);
    // A long read stops at the first fault and says why.
    std::vector<uint8_t> big(8 * 512);
    ReadResult r = faulty->ReadAt(0, big);
    EXPECT_EQ(r.bytes, 2u * 512);
    EXPECT_NE(r.error, 0);
}

TEST(FileDrive, RefusesWhatIsNoDrive) {
    TempDir dir;
    MakeSparseFile(dir.File("empty.img"), 0);
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.File("missing.img"), "No such file"},
        {dir.path(), "directory"},
        {dir.File("empty.img"), "empty"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(FileDrive::Open(c.path, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
}

TEST(OpenHardDrive, NeverWritesTheImage) {
    TempDir dir;
    std::string image = dir.File("gpt.img");
    MakeSparseFile(image, 8 << 20);
    MustRun({"sgdisk", "-n", "1:2048:+2M", "-t", "1:8e00", image});
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    auto bytesBefore = ReadAll(image);
    chmod(image.c_str(), 0444);  // opening for writing would now fail loudly for non-root; content check covers root

    ScopedDriveMap map({image});
    StorageTable table(4);
    table.driveCount = EnumerateHardDrives(table);
    ASSERT_EQ(table.driveCount, 1);
    EXPECT_EQ(table[0].partitionCount, 1);
    EXPECT_EQ(table[0].sectorCount, uint64_t(8 << 20) / 512);
    EXPECT_EQ(table[0].devicePath, image);

    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(bytesBefore, ReadAll(image));
}

TEST(OpenHardDrive, FillsRecordAndGuid) {
    std::vector<uint8_t> bytes(64 * 512);
    for (int i = 0; i < 16; ++i) bytes[512 + 56 + i] = uint8_t(i + 1);
    ScopedDriveOpener opener([&](uint32_t, std::string*) -> std::unique_ptr<Drive> {
        return std::make_unique<MemoryDrive>(bytes, "mem");
    });
    HardDriveInfo record;
    record.repositories[3].vhds.Append(std::make_unique<VhdInfo>());
    ASSERT_TRUE(OpenHardDrive(7, record));
    EXPECT_EQ(record.name, "Hard Drive 07");
    EXPECT_EQ(record.driveNumber, 7u);
    EXPECT_EQ(record.sectorCount, 64u);
    EXPECT_EQ(record.partitionCount, -1);
    EXPECT_EQ(record.diskGuid[0], 1);
    EXPECT_EQ(record.diskGuid[15], 16);
    EXPECT_EQ(record.repositories[3].vhds.Count(), 0);

    // Sector 1 unreadable: the drive still opens, its GUID stays zero.
    ScopedDriveOpener faulty([&](uint32_t, std::string*) -> std::unique_ptr<Drive> {
        auto d = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(bytes));
        d->FailSector(1);
        d->FailLength();
        return d;
    });
    HardDriveInfo second;
    ASSERT_TRUE(OpenHardDrive(0, second));
    EXPECT_EQ(second.diskGuid, Guid16{});
    EXPECT_EQ(second.sectorCount, UINT64_MAX);
}

TEST(EnumerateHardDrives, SkipsDrivesThatFailAndRespectsCapacity) {
    TempDir dir;
    for (const char* n : {"a.img", "c.img", "d.img"}) MakeSparseFile(dir.File(n), 1 << 20);
    ScopedDriveMap map({dir.File("a.img"), dir.File("missing.img"), dir.File("c.img"), dir.File("d.img")});
    StorageTable table(50);
    std::vector<DriveOpenFailure> failures;
    EXPECT_EQ(EnumerateHardDrives(table, &failures), 3);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].driveNumber, 1u);
    EXPECT_EQ(table[1].driveNumber, 2u);  // keeps its own number; the failed one is not numbered over
    EXPECT_EQ(table[1].name, "Hard Drive 02");

    StorageTable small(2);
    EXPECT_EQ(EnumerateHardDrives(small), 2);
}

TEST(CarryOverScanResults, ByDriveIdentityAndWithTheNewNumber) {
    // Before: drive 0 a scanned GPT disk, drive 1 a scanned MBR disk (no GUID).
    StorageTable old(4);
    old.driveCount = 2;
    old[0].driveNumber = 0;
    old[0].diskGuid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    old[0].scanned = 1;
    old[0].repositoryCount = 1;
    old[0].repositories[0].name = "SR 000";
    old[0].repositories[0].vhds.Append(std::make_unique<VhdInfo>());
    old[1].driveNumber = 1;
    old[1].scanned = 1;
    old[1].repositoryCount = 1;
    // After: a new disk joined the listing ahead of both.
    StorageTable fresh(4);
    fresh.driveCount = 3;
    fresh[0].driveNumber = 0;
    fresh[0].diskGuid = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    fresh[1].driveNumber = 1;
    fresh[1].diskGuid = old[0].diskGuid;
    fresh[2].driveNumber = 2;
    EXPECT_EQ(CarryOverScanResults(old, fresh), std::vector<int>{1});
    EXPECT_EQ(fresh[1].scanned, 1);
    EXPECT_EQ(fresh[1].repositoryCount, 1);
    EXPECT_EQ(fresh[1].repositories[0].vhds.Count(), 1);
    EXPECT_EQ(fresh[1].driveNumber, 1u);  // the number the listing gives it now: an export reads this disk
    EXPECT_EQ(fresh[0].scanned, 0);       // the newcomer
    EXPECT_EQ(fresh[2].scanned, 0);       // the MBR disk has no identity and comes back unscanned
}

TEST(DriveOpenNotice, WhichDrivesWhyAndTheRemedy) {
    TempDir dir;
    const std::string good = dir.File("good.img"), later = dir.File("later.img");
    MakeSparseFile(good, 1 << 20);
    MakeSparseFile(later, 1 << 20);
    ScopedDriveMap map({good, dir.File("missing.img"), later});
    StorageTable before(4);
    std::vector<DriveOpenFailure> failures;
    before.driveCount = EnumerateHardDrives(before, &failures);
    ASSERT_EQ(before.driveCount, 2);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, dir.File("missing.img"));
    EXPECT_EQ(failures[0].driveNumber, 1u);

    struct Case {
        std::vector<DriveOpenFailure> failures;
        std::vector<std::string> gone;
        std::vector<std::string> says, never;
        bool asRoot = false;
    } cases[] = {
        {{}, {}, {}, {"drive"}},
        {failures, {}, {"1 drive could not be opened:\n  " + dir.File("missing.img") + ": "}, {"root"}},
        {{{0, "/dev/sdz: Permission denied", good}, {2, "Operation not permitted", later}},
         {},
         {"2 drives could not be opened", "run Corvanta as root (sudo), or add the user \"",
          "\" that owns " + good, "log in again"},
         {}},
        // Not about rights: a container's EPERM, a busy drive; and never the remedy to root.
        {{{0, "/dev/sdz: Operation not permitted", good}, {2, "/dev/sdy: Device or resource busy", later}},
         {},
         {"Operation not permitted", "Device or resource busy"},
         {"rights", "root"}},
        {{{0, "/dev/sdz: Permission denied", good}}, {}, {"Permission denied"}, {"run Corvanta as root"}, true},
        // A drive that is gone is said once; one that is there but failed, only as failed.
        {{{2, "Permission denied", later}},
         {"Hard Drive 01 (" + dir.File("b.img") + ")", "Hard Drive 02 (" + later + ")"},
         {"Hard Drive 01 (" + dir.File("b.img") + ") is no longer there."},
         {"Hard Drive 02 (" + later + ") is no longer there"}},
    };
    for (const auto& c : cases) {
        std::string text = DriveOpenNotice(c.failures, c.gone, c.asRoot);
        if (c.says.empty()) EXPECT_EQ(text, "");
        for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
        for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    }

    // A listing without the last drive: it is gone.
    ScopedDriveMap fewer({good});
    StorageTable after(4);
    after.driveCount = EnumerateHardDrives(after);
    EXPECT_EQ(DrivesGone(before, after), std::vector<std::string>{"Hard Drive 02 (" + later + ")"});
}

// A drive's geometry completed from what the kernel says (or, for an image file, nothing)
// and its size: cylinders counted in 64 bits, heads and sectors per track as a VHD's
// when the kernel gives none, the logical sector size kept.
TEST(DriveGeometry, CompletedFromTheSizeNeverWrapped) {
    struct Case {
        const char* what;
        DiskGeometry reported;
        uint64_t bytes;
        uint32_t tableSectorSize;
        DiskGeometry expected;
    } cases[] = {
        {"an image file of 144 MiB", {}, 144ull << 20, 512, {594, 12, 16, 31, 512, 512}},
        {"an image file of a 4K drive", {}, 80ull << 20, 4096, {963, 12, 10, 17, 4096, 4096}},
        {"a loop device of 4096-byte sectors: no HDIO_GETGEO", {0, 0, 0, 0, 4096, 4096}, 80ull << 20, 4096,
         {963, 12, 10, 17, 4096, 4096}},
        {"a 2 TB disk: the kernel's 16-bit cylinders would wrap", {0, 0, 255, 63, 512, 4096}, 2000398934016ull, 512,
         {243201, 12, 255, 63, 512, 4096}},
        {"beyond the VHD geometry's reach", {}, 4ull << 40, 512, {2105376, 12, 16, 255, 512, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DiskGeometry g = CompleteGeometry(c.reported, c.bytes, c.tableSectorSize);
        EXPECT_EQ(g.cylinders, c.expected.cylinders);
        EXPECT_EQ(g.mediaType, c.expected.mediaType);
        EXPECT_EQ(g.tracksPerCylinder, c.expected.tracksPerCylinder);
        EXPECT_EQ(g.sectorsPerTrack, c.expected.sectorsPerTrack);
        EXPECT_EQ(g.bytesPerSector, c.expected.bytesPerSector);
        EXPECT_EQ(g.physicalBytesPerSector, c.expected.physicalBytesPerSector);
    }
}

// A scan works on a copy of the drive's facts: a folder of disk files stays one (its
// size the files', not the places' numbering), and a 4K drive keeps its sector size.
TEST(CopyDriveFacts, EveryFactAScanAndItsLabelNeed) {
    HardDriveInfo folder;
    folder.folder = true;
    folder.folderBytes = 2 << 20;
    folder.sectorCount = uint64_t(1) << 35;
    folder.sectorSize = 4096;
    folder.tableProblem = "no header";
    HardDriveInfo copy;
    CopyDriveFacts(folder, copy);
    EXPECT_TRUE(copy.folder);
    EXPECT_EQ(copy.folderBytes, folder.folderBytes);
    EXPECT_EQ(copy.sectorSize, 4096u);
    EXPECT_EQ(copy.tableProblem, "no header");
}
