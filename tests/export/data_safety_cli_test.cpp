// Whole-program checks, with the real sibling programs, of the ways an export or a
// scan could lose data or report a failure as success, on the demo disk.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "storage/drive.h"
#include "storage/drive_identity.h"
#include "testkit/demo_reference.h"
#include "testkit/loop_device.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_image.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

// The demo disk: an LVM partition at 2048 whose VHD 000 (dynamic, at kParentAt)
// is the parent of VHD 001 (differencing, at kChildAt).
constexpr uint64_t kParentAt = 12288;
constexpr uint64_t kChildAt = 45056;
constexpr uint64_t kSectorBytes = 512;

class DataSafety : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const DemoReference& reference = SharedDemo();
        demo = reference.disk;
        parentRaw = &reference.parentRaw;
        childRaw = &reference.childRaw;
    }

    void SetUp() override {
        out = dir.File("out");
        fs::create_directory(out);
    }

    CommandResult Cli(const std::vector<std::string>& drives, std::vector<std::string> args,
                      const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {Binary("corvanta-cli")};
        for (const auto& d : drives) argv.insert(argv.end(), {"--drive", d});
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, "", env);
    }
    CommandResult Demo(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        return Cli({demo}, std::move(args), env);
    }
    std::string Copy(const std::string& name) {
        std::string path = dir.File(name);
        MustRun({"cp", "--sparse=always", demo, path});
        return path;
    }

    static std::string demo;
    static const std::vector<uint8_t>* parentRaw;
    static const std::vector<uint8_t>* childRaw;
    TempDir dir;
    std::string out;
};

std::string DataSafety::demo;
const std::vector<uint8_t>* DataSafety::parentRaw = nullptr;
const std::vector<uint8_t>* DataSafety::childRaw = nullptr;

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<uint8_t> WithZeroSector(std::vector<uint8_t> bytes, uint64_t v) {
    std::memset(bytes.data() + v * kSectorBytes, 0, kSectorBytes);
    return bytes;
}

bool SectorIsZero(const std::vector<uint8_t>& bytes, uint64_t v) {
    return std::all_of(bytes.begin() + long(v * kSectorBytes), bytes.begin() + long((v + 1) * kSectorBytes),
                       [](uint8_t b) { return b == 0; });
}

bool SameSector(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t v) {
    return std::memcmp(a.data() + v * kSectorBytes, b.data() + v * kSectorBytes, kSectorBytes) == 0;
}

}  // namespace

TEST_F(DataSafety, DrivePathsWithColonsReachTheSiblingsUnchanged) {
    std::string colon = Copy("usb-0:0.img");
    auto r = Cli({colon}, {"export", "img", "0/0/0", "--to", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == *parentRaw);

    // Split at ":", "ab:x.img" would make x.img drive 1 and hide ring.img.
    std::string ring = Copy("ring.img");
    Copy("ab:x.img");
    MakeSparseFile(dir.File("x.img"), fs::file_size(demo));
    std::string target = out + "/sr.prt";
    r = Cli({dir.File("ab:x.img"), ring}, {"export", "partition", "1/0", "--to", target});
    ASSERT_EQ(r.status, 0) << r.err;
    auto copied = ReadAll(target);
    ASSERT_GT(copied.size(), 1u << 20);
    EXPECT_TRUE(copied == ReadRange(ring, 2048 * kSectorBytes, copied.size()));
}

TEST_F(DataSafety, NoOutputOntoAnyDriveOfTheMap) {
    std::string source = Copy("src.img");
    std::string other = Copy("other.img");
    auto before = ReadAll(other);
    auto r = Cli({source, other}, {"export", "partition", "0/0", "--to", other, "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "drive 1 (" + other + ")")) << r.err;
    EXPECT_TRUE(ReadAll(other) == before);

    // The VHD saver's outputs are VHDnnn files: drive 1 named like one.
    std::string named = out + "/VHD000.img";
    MustRun({"cp", "--sparse=always", demo, named});
    r = Cli({source, named}, {"export", "img", "0/0/0", "--to", out, "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(ReadAll(named) == before);

    // Each sibling refuses on its own too, whatever it reads.
    std::vector<std::string> map = {"CORVANTA_DRIVE_COUNT=2", "CORVANTA_DRIVE_0=" + source, "CORVANTA_DRIVE_1=" + other};
    r = RunCommand({Binary("stennix"), other, "0", "0", "2048", "0", "4095"}, "", map);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "source drive 1")) << r.err;
    map[2] = "CORVANTA_DRIVE_1=" + named;
    r = RunCommand({Binary("quorrel"), "1", "VHD000.img", named, "dynamic", "0", "1", "1", "0",
                    std::to_string(kParentAt), "32768"},
                   "", map);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "source drive 1")) << r.err;
    EXPECT_TRUE(ReadAll(other) == before);
    EXPECT_TRUE(ReadAll(named) == before);
}

TEST_F(DataSafety, ImagesFoundBeforeAFullScanFailedCanBeUsed) {
    const std::vector<std::string> bad = {"CORVANTA_FAIL_SECTORS=0:100000"};
    auto r = Demo({"tree", "--full"}, bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "VHD 000") && Contains(r.out, "VHD 001")) << r.out;

    r = Demo({"info", "0/0/1", "--full"}, bad);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Differencing")) << r.out;
    EXPECT_TRUE(Contains(r.err, "warning") && Contains(r.err, "sector 100000")) << r.err;

    r = Demo({"export", "img", "0/0/0", "--full", "--to", out}, bad);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "sector 100000")) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD000.img") == *parentRaw);
}

// Every structure of a two-image chain made unreadable once, and the label sector.
TEST_F(DataSafety, EachUnreadableStructureOfAChain) {
    FileDrive* raw = FileDrive::Open(demo, nullptr).release();
    std::unique_ptr<Drive> drive(raw);
    VhdLocation parent, child;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(kParentAt), parent));
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(kChildAt), child));
    // A sector the child holds itself, and one of the parent's that the child does not hide.
    uint64_t childV = UINT64_MAX, parentV = UINT64_MAX;
    VhdChain chain{{child, parent}};
    for (uint64_t v = 0; v < childRaw->size() / kSectorBytes; ++v) {
        if (SectorIsZero(*childRaw, v)) continue;
        bool own = HoldsSector(drive.get(), chain, 0, v);
        if (own && childV == UINT64_MAX && !SameSector(*childRaw, *parentRaw, v)) childV = v;
        if (!own && parentV == UINT64_MAX) parentV = v;
    }
    ASSERT_NE(childV, UINT64_MAX);
    ASSERT_NE(parentV, UINT64_MAX);
    uint64_t block = 0;
    while (child.table[block] == 0xFFFFFFFF) ++block;
    const uint64_t bitmap = kChildAt + child.table[block];
    const uint64_t childData = DriveSectorOf(child, childV);
    const uint64_t parentData = DriveSectorOf(parent, parentV);

    // What the child's export holds when its parent is gone: its own sectors only.
    std::vector<uint8_t> orphan(childRaw->size(), 0);
    for (uint64_t v = 0; v < orphan.size() / kSectorBytes; ++v)
        if (HoldsSector(drive.get(), chain, 0, v))
            std::memcpy(orphan.data() + v * kSectorBytes, childRaw->data() + v * kSectorBytes, kSectorBytes);

    struct Case {
        const char* what;
        uint64_t sector;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
        const std::vector<uint8_t>* expected;  // the export's output, when there is one
        uint64_t zeroSector = UINT64_MAX;      // and the one sector of it written as zeros
    } cases[] = {
        {"label", 2049, {"tree", "--quick"}, 1, {"sector 2049 cannot be read"}, nullptr},
        {"child's header", kChildAt + 1, {"tree", "--quick"}, 1, {"dynamic header (sector 45057)"}, nullptr},
        {"child's block table", kChildAt + 3, {"tree", "--quick"}, 1, {"block table (sector 45059)"}, nullptr},
        {"child's bitmap", bitmap, {"export", "img", "0/0/1"}, 3,
         {"bitmap (drive sector " + std::to_string(bitmap) + ")"}, childRaw},
        {"child's data", childData, {"export", "img", "0/0/1"}, 3,
         {"1 unreadable sectors written as zeros (drive sectors " + std::to_string(childData) + ")"}, childRaw, childV},
        {"parent's header", kParentAt + 1, {"export", "img", "0/0/0"}, 1,
         {"dynamic header (sector 12289)", "parent not found"}, &orphan},
        {"parent's data", parentData, {"export", "img", "0/0/1"}, 3,
         {"drive sectors " + std::to_string(parentData)}, childRaw, parentV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        if (args[0] == "export") args.insert(args.end(), {"--to", out, "--force"});
        auto r = Demo(args, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(c.sector)});
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& piece : c.said) EXPECT_TRUE(Contains(r.err, piece)) << piece << "\n" << r.err;
        if (c.args[0] == "tree" && c.sector != 2049) {
            // The image is left out of the LVM repository, and said to be; its parent stays.
            std::string lvm = r.out.substr(0, r.out.find("SR 001"));
            EXPECT_TRUE(Contains(lvm, "VHD 000 (Dynamic") && !Contains(lvm, "web01 disk 0")) << r.out;
        }
        if (c.expected) {
            std::vector<uint8_t> expected = *c.expected;
            if (c.zeroSector != UINT64_MAX) expected = WithZeroSector(expected, c.zeroSector);
            auto written = ReadAll(out + "/" + (c.args[2] == "0/0/0" ? "VHD000.img" : "VHD001.img"));
            EXPECT_TRUE(written == expected);
        }
    }
    // An unreadable footer copy hides nothing: the footer at the image's end is read,
    // and the page names the sector. What the scan could not read is said all the same,
    // and the command exits 1 after doing what it can, as for any unreadable structure.
    const std::string said = "volume VHD-9a8b7c6d-5e4f-4031-9273-849506172839: the VHD's footer copy (sector 45056) "
                             "cannot be read; the VHD is read through its footer at its end";
    auto r = Demo({"info", "0/0/1"}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(kChildAt)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, said)) << r.err;
    EXPECT_TRUE(Contains(r.out, "cannot be read (drive sector 45056); the footer at its end was read")) << r.out;
    r = Demo({"export", "img", "0/0/1", "--to", out, "--force"}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(kChildAt)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, said)) << r.err;
    EXPECT_TRUE(ReadAll(out + "/VHD001.img") == *childRaw);
}

TEST_F(DataSafety, NoOutputThroughALoopDeviceOntoTheSource) {
    std::string source = Copy("src.img");
    // The repository's partition: what the refused exports below would overwrite.
    auto repository = [&] { return ReadRange(source, 2048 * 512, 131072 * 512); };
    const auto before = repository();
    // The source's root file system (GPT partition 2, ext3) mounted through a loop
    // device. (Mounting writes to that file system itself, so only the absence of
    // an output is checked there.)
    std::string mountPoint = dir.File("mnt");
    fs::create_directory(mountPoint);
    {
        ScopedMount mounted(source, mountPoint, "loop,offset=" + std::to_string(262144ull * 512));
        if (!mounted.ok()) GTEST_SKIP() << mounted.why();
        auto r = Cli({source}, {"export", "img", "0/0/0", "--to", mountPoint});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "file system of the source drive 0")) << r.err;
        EXPECT_FALSE(fs::exists(mountPoint + "/VHD000.img") || fs::exists(mountPoint + "/VHD000.img.partial"));
    }

    // A block-device target that is a window onto the source.
    ScopedLoopDevice window(source, 2048 * 512, 131072 * 512);
    ASSERT_TRUE(window.ok()) << window.why();
    auto r = Cli({source}, {"export", "partition", "0/1", "--to", window.device(), "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "source drive 0")) << r.err;
    // A partition of a source that is itself a loop device (its node made here when
    // no device manager makes it).
    ScopedLoopDevice whole(source);
    ASSERT_TRUE(whole.ok()) << whole.why();
    RunCommand({"partx", "-a", whole.device()});  // fails when the kernel listed them already
    std::string name = whole.device().substr(5);
    std::string partition = whole.device() + "p1";
    if (!fs::exists(partition)) {
        partition = dir.File(name + "p1");
        std::string number = ReadFirstLine("/sys/block/" + name + "/" + name + "p1/dev");
        ASSERT_FALSE(number.empty()) << "no partition 1 of " << whole.device() << " in sysfs";
        MustRun({"mknod", partition, "b", number.substr(0, number.find(':')), number.substr(number.find(':') + 1)});
    }
    r = Cli({whole.device()}, {"export", "partition", "0/1", "--to", partition, "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "source drive 0")) << r.err;

    // A second loop device over a part of the image file past the disk, with a file
    // system of its own: nothing of the source lies on it, but the image file is
    // under both, and writing there writes into it.
    {
        const uint64_t end = fs::file_size(source);
        fs::resize_file(source, end + (64 << 20));
        ScopedLoopDevice beyond(source, end, 64 << 20);
        ASSERT_TRUE(beyond.ok()) << beyond.why();
        MustRun({"mkfs.ext4", "-q", beyond.device()});
        std::string second = dir.File("mnt2");
        fs::create_directory(second);
        ScopedMount mounted(beyond.device(), second, "rw");
        ASSERT_TRUE(mounted.ok()) << mounted.why();
        for (const std::vector<std::string>& args : {std::vector<std::string>{"export", "img", "0/0/1", "--to", second},
                                                     std::vector<std::string>{"export", "qcow2", "0/0/1", "--to", second},
                                                     std::vector<std::string>{"export", "partition", "0/0", "--to",
                                                                              second + "/sr.prt"}}) {
            r = Cli({whole.device()}, args);
            EXPECT_EQ(r.status, 1) << args[1] << ": " << r.err;
            EXPECT_TRUE(Contains(r.err, "source drive 0")) << r.err;
        }
        r = Cli({whole.device()}, {"export", "partition", "0/0", "--to", beyond.device(), "--force"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_FALSE(fs::exists(second + "/VHD001.img") || fs::exists(second + "/VHD001.img.partial") ||
                     fs::exists(second + "/VHD001.qcow2.partial") || fs::exists(second + "/sr.prt.partial"));
    }
    EXPECT_TRUE(repository() == before);
}

TEST_F(DataSafety, ARescueDiskThatWasOnlyListedTakesTheOutput) {
    // Without --drive the drives are listed, and only the job's drive (and drives a
    // scan found repositories on) are sources: the attached rescue disk is not.
    std::string source = Copy("src.img");
    std::string rescue = dir.File("rescue.img");
    MakeSparseFile(rescue, 80 << 20);
    std::vector<std::string> listed = {"CORVANTA_DRIVES=" + source + ":" + rescue};
    auto r = Cli({}, {"export", "partition", "0/0", "--to", rescue, "--force"}, listed);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(rescue) == ReadRange(source, 2048 * 512, 131072 * 512));
    // The job's own drive stays a source.
    r = Cli({}, {"export", "partition", "0/0", "--to", source, "--force"}, listed);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "source drive 0")) << r.err;
}

TEST_F(DataSafety, ASiblingRefusesADriveThatIsNoLongerTheOneListed) {
    std::string source = Copy("src.img");
    std::string other = Copy("other.img");
    WriteAt(other, 2048 * 512, std::vector<uint8_t>(512, 0x5A));  // another disk
    const std::string listedAs = DriveIdentity(source);
    ASSERT_FALSE(listedAs.empty());
    std::string target = out + "/sr.prt";
    auto copy = [&](const std::string& path, const std::string& identity) {
        return RunCommand({Binary("stennix"), target, "0", "0", "2048", "0", "133119"}, "",
                          {"CORVANTA_DRIVE_COUNT=1", "CORVANTA_DRIVE_0=" + path, "CORVANTA_DRIVE_ID_0=" + identity});
    };
    // Another image now under the listed path.
    fs::rename(other, source);
    auto r = copy(source, listedAs);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "no longer the drive that was listed as drive 0")) << r.err;
    EXPECT_FALSE(fs::exists(target));

    // A loop device detached and its number given to another image.
    std::string first = Copy("first.img"), second = Copy("second.img");
    ScopedLoopDevice loop(first);
    if (!loop.ok()) GTEST_SKIP() << loop.why();
    const std::string loopListedAs = DriveIdentity(loop.device());
    EXPECT_EQ(copy(loop.device(), loopListedAs).status, 0);
    MustRun({"losetup", "-d", loop.device()});
    MustRun({"losetup", loop.device(), second});
    r = copy(loop.device(), loopListedAs);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "no longer the drive")) << r.err;
}
