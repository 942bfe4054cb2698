#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

TEST(DeviceNameOrder, NaturalOrder) {
    std::vector<std::string> names = {"sdaa", "nvme10n1", "sdb", "nvme1n1", "sda", "sdz", "nvme0n1", "vda", "nvme1n2"};
    std::sort(names.begin(), names.end(), DeviceNameLess);
    // Letter runs compare shorter first: "sda" (3 letters) before "nvme" (4) and "sdaa" (4).
    std::vector<std::string> expected = {"sda", "sdb", "sdz", "vda", "nvme0n1", "nvme1n1", "nvme1n2", "nvme10n1", "sdaa"};
    EXPECT_EQ(names, expected);
}

namespace {
void FakeDevice(const fs::path& sys, const std::string& name, const std::string& size,
                bool partition = false, const std::string& backing = "") {
    fs::path d = sys / "block" / name;
    fs::create_directories(d);
    std::ofstream(d / "size") << size << "\n";
    if (partition) std::ofstream(d / "partition") << "1\n";
    if (name.rfind("loop", 0) == 0) {
        fs::create_directories(d / "loop");
        if (!backing.empty()) std::ofstream(d / "loop" / "backing_file") << backing << "\n";
    }
}
}  // namespace

TEST(ListBlockDevices, FiltersAndOrders) {
    TempDir dir;
    fs::path sys = dir.path();
    FakeDevice(sys, "sdb", "100");
    FakeDevice(sys, "sda", "100");
    FakeDevice(sys, "sdaa", "100");
    FakeDevice(sys, "nvme10n1", "100");
    FakeDevice(sys, "nvme1n1", "100");
    FakeDevice(sys, "ram0", "100");
    FakeDevice(sys, "zram0", "100");
    FakeDevice(sys, "dm-0", "100");
    FakeDevice(sys, "md127", "100");
    FakeDevice(sys, "sr0", "100");
    FakeDevice(sys, "fd0", "100");
    FakeDevice(sys, "loop0", "100");                       // no backing file
    FakeDevice(sys, "loop1", "100", false, "/tmp/x.img");  // attached
    FakeDevice(sys, "sdc", "0");                           // empty reader
    FakeDevice(sys, "sdd1", "100", true);
    auto paths = ListBlockDevices(sys.string(), "/dev");
    std::vector<std::string> expected = {"/dev/sda", "/dev/sdb", "/dev/loop1", "/dev/nvme1n1", "/dev/nvme10n1", "/dev/sdaa"};
    EXPECT_EQ(paths, expected);
}

TEST(DriveMap, FromTextAndEnvironment) {
    EXPECT_EQ(ParseDriveMap("/a:/b::/c"), (std::vector<std::string>{"/a", "/b", "/c"}));
    setenv("CORVANTA_DRIVES", "/x.img:/y.img", 1);
    EXPECT_EQ(CurrentDrivePaths(), (std::vector<std::string>{"/x.img", "/y.img"}));
    std::vector<int32_t> numbers;
    EXPECT_EQ(CountPhysicalDrives(numbers), 2);
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(DrivePath(1), "/y.img");
    EXPECT_EQ(DrivePath(2), "");
    SetDriveMap({"/z.img"});  // an explicit map wins over the environment
    EXPECT_EQ(CurrentDrivePaths(), (std::vector<std::string>{"/z.img"}));
    SetDriveMap({});

    // A published map wins over CORVANTA_DRIVES and keeps every byte of its paths.
    PublishDriveMap({"/dev/disk/by-path/pci-0000:00:1f.2-ata-1", "/b c.img"});
    EXPECT_EQ(CurrentDrivePaths(), (std::vector<std::string>{"/dev/disk/by-path/pci-0000:00:1f.2-ata-1", "/b c.img"}));
    PublishDriveMap({"/one.img"});  // a shorter map leaves nothing of the longer one
    EXPECT_EQ(CurrentDrivePaths(), (std::vector<std::string>{"/one.img"}));
    EXPECT_EQ(getenv("CORVANTA_DRIVE_1"), nullptr);
    setenv("CORVANTA_DRIVE_COUNT", "2", 1);  // a missing variable is a drive that cannot be opened
    EXPECT_EQ(CurrentDrivePaths(), (std::vector<std::string>{"/one.img", ""}));
    setenv("CORVANTA_DRIVE_COUNT", "x", 1);
    EXPECT_TRUE(CurrentDrivePaths().empty());
    unsetenv("CORVANTA_DRIVE_COUNT");
    unsetenv("CORVANTA_DRIVE_0");
    unsetenv("CORVANTA_DRIVES");
}

namespace {
std::vector<std::string> machine;
std::vector<std::string> FakeMachine() { return machine; }

// Leaves no listing, published map or identity behind for the next test.
struct ListingGuard {
    DriveLister previous = SetDriveLister(FakeMachine);
    ~ListingGuard() {
        SetDriveLister(previous);
        ForgetDriveListing();
        SetDriveMap({});
        for (const char* v : {"CORVANTA_DRIVE_COUNT", "CORVANTA_DRIVE_0", "CORVANTA_DRIVE_1", "CORVANTA_DRIVE_2",
                              "CORVANTA_DRIVE_ID_0", "CORVANTA_DRIVE_ID_1", "CORVANTA_DRIVE_ID_2", "CORVANTA_DRIVES",
                              "CORVANTA_SOURCE_DRIVES"})
            unsetenv(v);
    }
};
}  // namespace

TEST(DriveListing, PinnedPublishedAndOnlyExtendedUntilForgotten) {
    TempDir dir;
    for (const char* n : {"b.img", "c.img", "a.img"}) MakeSparseFile(dir.File(n), 1 << 20);
    ListingGuard guard;
    machine = {dir.File("b.img"), dir.File("c.img")};
    EXPECT_EQ(ListDrives(), machine);
    EXPECT_EQ(PublishedDriveMap(), machine);  // what the siblings will read
    EXPECT_FALSE(PublishedDriveIdentity(0).empty());

    // A disk attached later that sorts first (a lower loop number): drives listed
    // before keep their numbers, the new one follows them.
    machine = {dir.File("a.img"), dir.File("b.img"), dir.File("c.img")};
    std::vector<std::string> pinned = {dir.File("b.img"), dir.File("c.img"), dir.File("a.img")};
    EXPECT_EQ(ListDrives(), pinned);
    EXPECT_EQ(DrivePath(0), dir.File("b.img"));
    EXPECT_EQ(PublishedDriveMap(), pinned);

    // Refresh numbers them anew, in the machine's order.
    ForgetDriveListing();
    EXPECT_EQ(ListDrives(), machine);
    EXPECT_EQ(PublishedDriveMap(), machine);

    // A map given with --drive is never re-listed.
    ApplyDriveMap({dir.File("c.img")});
    EXPECT_EQ(ListDrives(), (std::vector<std::string>{dir.File("c.img")}));
    EXPECT_TRUE(DriveMapGiven());
}

TEST(DriveListing, ADriveReplacedUnderItsPathIsNotOpened) {
    TempDir dir;
    MakeSparseFile(dir.File("disk.img"), 1 << 20);
    MakeSparseFile(dir.File("other.img"), 1 << 20);
    ListingGuard guard;
    machine = {dir.File("disk.img")};
    ListDrives();
    std::string error;
    EXPECT_TRUE(OpenDrive(0, &error)) << error;
    // Another disk takes the path (as another image takes a detached loop device's number).
    fs::rename(dir.File("other.img"), dir.File("disk.img"));
    EXPECT_FALSE(OpenDrive(0, &error));
    EXPECT_NE(error.find("no longer the drive that was listed as drive 0"), std::string::npos) << error;
    EXPECT_NE(error.find("then: file"), std::string::npos) << error;
    // Listed again (Refresh), it is a drive again.
    ForgetDriveListing();
    ListDrives();
    EXPECT_TRUE(OpenDrive(0, &error)) << error;

    // The same with a map given by --drive: refused once replaced, a drive again after Refresh.
    ApplyDriveMap({dir.File("disk.img")});
    MakeSparseFile(dir.File("third.img"), 1 << 20);
    fs::rename(dir.File("third.img"), dir.File("disk.img"));
    EXPECT_FALSE(OpenDrive(0, &error));
    ForgetDriveListing();
    EXPECT_TRUE(OpenDrive(0, &error)) << error;
}

TEST(DriveListing, SourceDrivesPublishedForTheSiblings) {
    ListingGuard guard;
    SetDriveMap({"/a.img", "/b.img", "/c.img"});
    EXPECT_EQ(SourceDrivePaths(), (std::vector<std::string>{"/a.img", "/b.img", "/c.img"}));  // none published: all
    PublishSourceDrives({0, 2});
    EXPECT_EQ(SourceDrivePaths(), (std::vector<std::string>{"/a.img", "", "/c.img"}));  // by drive number
    setenv("CORVANTA_SOURCE_DRIVES", "0,x", 1);  // not understood: every drive
    EXPECT_EQ(SourceDrivePaths().size(), 3u);
}

TEST(BlockDeviceModel, VendorAndModelOfABlockDeviceOnly) {
    TempDir dir;
    const fs::path sys = dir.File("sys");
    // The first block device of this machine, named as sysfs names it.
    std::string device;
    for (const char* candidate : {"/dev/loop0", "/dev/vda", "/dev/sda", "/dev/nvme0n1"})
        if (fs::is_block_file(candidate)) {
            device = candidate;
            break;
        }
    if (device.empty()) GTEST_SKIP() << "no block device here";
    const fs::path entry = sys / "class" / "block" / fs::canonical(device).filename() / "device";
    fs::create_directories(entry);
    std::ofstream(entry / "vendor") << "ATA     \n";
    std::ofstream(entry / "model") << "Samsung SSD 860 \n";
    EXPECT_EQ(BlockDeviceModel(device, sys.string()), "ATA Samsung SSD 860");
    fs::remove(entry / "vendor");
    EXPECT_EQ(BlockDeviceModel(device, sys.string()), "Samsung SSD 860");
    fs::remove(entry / "model");
    EXPECT_EQ(BlockDeviceModel(device, sys.string()), "");
    // An image file has no model.
    MakeSparseFile(dir.File("disk.img"), 4096);
    EXPECT_EQ(BlockDeviceModel(dir.File("disk.img"), sys.string()), "");
}

// A drive a person opens by its path follows the listed ones, keeps its number, and
// outlives Refresh; the machine's drives the listing leaves out are offered.
TEST(DriveListing, APathAddedByHandFollowsTheListingAndOutlivesRefresh) {
    TempDir dir;
    for (const char* n : {"a.img", "b.img", "own.img"}) MakeSparseFile(dir.File(n), 1 << 20);
    ListingGuard guard;
    machine = {dir.File("a.img")};
    EXPECT_EQ(AddDrivePath(dir.File("own.img")), 1u);
    EXPECT_EQ(AddDrivePath(dir.File("own.img")), 1u);  // found, not added twice
    EXPECT_EQ(AddDrivePath(dir.File("a.img")), 0u);
    EXPECT_EQ(PublishedDriveMap(), (std::vector<std::string>{dir.File("a.img"), dir.File("own.img")}));
    EXPECT_FALSE(PublishedDriveIdentity(1).empty());  // the siblings check it as any drive's
    ForgetDriveListing();
    EXPECT_EQ(ListDrives(), (std::vector<std::string>{dir.File("a.img"), dir.File("own.img")}));
    // With a given map, the machine's other drives are offered apart.
    ApplyDriveMap({dir.File("a.img")});
    machine = {dir.File("a.img"), dir.File("b.img")};
    EXPECT_EQ(MachineDrivesNotListed(), (std::vector<std::string>{dir.File("b.img")}));
}
