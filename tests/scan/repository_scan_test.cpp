/*
 * Checks the quick scan, which goes through a drive's partitions, reads the LVM metadata in them
 * and lists the VHD images held by the logical volumes. The tests build disk files with real
 * partition tables and lay captured physical volumes and generated images into them. Scan calls
 * the scanning routine directly, while TreeOf and the tests of reasons go through RunQuickScan
 * after enumerating the drives. Further tests cover read errors, the limit on slots and
 * cancellation, and check which results are left untouched when a scan does not finish.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "scan/repository_scan.h"
#include "scan/scan_jobs.h"
#include "scan/scan_runner.h"
#include "partitions/hard_drives.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "testkit/disk_builder.h"
#include "testkit/forwarding_drive.h"
#include "testkit/guards.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "tree/storage_tree.h"
#include "vhd/vhd_image.h"
#include "lvm/volume_group.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

constexpr uint64_t kPart = 2048;  // first sector of the LVM partition

// A GPT disk whose one partition holds the sr-ring volume group: volume j = 0
// (extents 1-5) a differencing image whose parent is j = 2, j = 1 (extents 9-10)
// raw data, j = 2 (extents 6-8 and 11-12) a qemu-made dynamic image spanning both.
struct RingDisk {
    // Declared before path, whose initial value comes from it. It also keeps the directory in
    // being for as long as the RingDisk is used.
    TempDir dir;
    std::string path = dir.File("ring.img");
    std::vector<uint8_t> raw;       // the dynamic image's virtual disk
    std::vector<uint8_t> dynamic;   // its VHD file
    RingDisk() {
        MakeLvmDisk(path, "sr-ring.pv");
        // The dynamic image has to be made before the child, which names its parent by the unique
        // id in this image's footer.
        dynamic = QemuDynamicVhd(dir.path(), 24 << 20, 7, &raw);
        // A constructor cannot use the ASSERT macros, so a size that is too small is reported
        // without stopping the test. Three extents hold 12 MiB; only what lies beyond that goes to
        // extents 11 and 12.
        EXPECT_GT(dynamic.size(), 12u << 20);  // must reach into the second segment
        // Each pair is a first extent and a number of extents, in the order in which the volume
        // strings them together.
        WriteIntoVolume(path, kPart, {{6, 3}, {11, 2}}, dynamic);
        std::vector<uint8_t> junk(4 << 20);
        // The pattern begins with the bytes 3, 10 and 17, so the volume does not start with a VHD
        // footer.
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 7 + 3);
        WriteIntoVolume(path, kPart, {{9, 2}}, junk);
        WriteIntoVolume(path, kPart, {{1, 5}},
                        DifferencingVhd(24 << 20, FooterUniqueId(dynamic), {{4096 + 10, 0xD1}}));
    }
};

struct Scanned {
    int rc = -1;
    // The -1 shows whether the scan wrote a count at all.
    int32_t count = -1;
    RepositorySlots slots;
};

// Scans the file as drive 0. A selection of -1 takes the whole drive; any other value picks one
// entry of its partition list.
std::unique_ptr<Scanned> Scan(const std::string& path, int32_t selection = -1) {
    ScopedDriveMap map({path});
    // The scan runs here without a ScanRunner, so this scope has to provide the events for it.
    ScopedScanEvents events;
    auto s = std::make_unique<Scanned>();
    PercentCell percent{0};
    CancelFlag cancel{0};
    s->rc = ScanStorageRepositories(s->count, cancel, 0, s->slots, percent, selection);
    // A scan that succeeds must end at 100, and one that fails must not have posted any progress.
    EXPECT_EQ(percent.load(), s->rc == 0 ? 100 : 0);
    return s;
}

// Runs enumeration, quick scan and tree building in that order, as each works on the table the
// previous one filled. The result is one label per line, indented by two spaces for each level.
std::string TreeOf(const std::string& path) {
    ScopedDriveMap map({path});
    StorageTable table(4);
    table.driveCount = EnumerateHardDrives(table);
    ScanRunner runner;
    EXPECT_EQ(RunQuickScan(table[0], -1, runner, nullptr).result, 0);
    StorageTree tree;
    tree.BuildStorageTree(table, table.driveCount);
    std::string out;
    // The lambda calls itself, so it needs a declared std::function type; with auto it could not
    // name itself.
    std::function<void(const TreeNode&, int)> walk = [&](const TreeNode& n, int depth) {
        out += std::string(size_t(depth) * 2, ' ') + n.label + "\n";
        for (const auto& c : n.children) walk(*c, depth + 1);
    };
    for (const auto& r : tree.roots()) walk(*r, 0);
    return out;
}

}  // namespace

TEST(RepositoryScan, GptDiskWithAnLvmRepository) {
    RingDisk disk;
    auto s = Scan(disk.path);
    ASSERT_EQ(s->rc, 0);
    ASSERT_EQ(s->count, 1);
    const StorageRepositoryInfo& sr = s->slots[0];
    EXPECT_EQ(sr.name, "SR 000");
    EXPECT_EQ(sr.type, 2u);
    EXPECT_EQ(sr.uuid, "9a7c5e3b-1d2f-4a6b-8c0e-4f6a8b0c2d4e");
    EXPECT_EQ(sr.firstSector, kPart);
    ASSERT_EQ(sr.vhds.Count(), 2);  // the raw-data volume is not listed

    const VhdInfo& diff = *sr.vhds.Get(0);
    const VhdInfo& dyn = *sr.vhds.Get(1);
    EXPECT_EQ(diff.name, "VHD 000");
    EXPECT_EQ(diff.diskType, 4u);
    // Extents count from 0 at kPeStart, so extents 1 to 5 begin one extent in and end just before
    // extent 6.
    EXPECT_EQ(diff.firstSector, kPart + kPeStart + 1 * kExtentSectors);
    EXPECT_EQ(diff.lastSector, kPart + kPeStart + 6 * kExtentSectors - 1);
    // This is a position in the list of images, where the parent is at 1, and not the volume
    // number, which is 2.
    EXPECT_EQ(diff.parentIndex, 1);
    EXPECT_EQ(dyn.name, "VHD 001");
    EXPECT_EQ(dyn.diskType, 3u);
    EXPECT_EQ(dyn.sectorCount, uint64_t(24 << 20) / 512);
    EXPECT_EQ(dyn.firstSector, kPart + kPeStart + 6 * kExtentSectors);
    EXPECT_EQ(dyn.lastSector, kPart + kPeStart + 9 * kExtentSectors - 1);  // segment 1 only
    EXPECT_EQ(dyn.parentIndex, -1);

    // The dynamic image's partition, read through the volume's segments.
    ASSERT_EQ(dyn.partitionCount, 1);
    EXPECT_EQ(dyn.partitions[0].typeByte, 0x83);
    auto bytes = ReadRange(disk.path, dyn.partitions[0].startSector * 512, 512);
    EXPECT_EQ(0, std::memcmp(bytes.data(), disk.raw.data() + 2048 * 512, 512));
    // The child holds no sector 0: it shows its parent's table, placed by its own table.
    ASSERT_EQ(diff.partitionCount, 1);
    EXPECT_EQ(diff.partitions[0].typeByte, 0x83);
    // The child stores only sector 4106 and so has no place of its own for the partition's start;
    // the image's first sector is given instead.
    EXPECT_EQ(diff.partitions[0].startSector, diff.firstSector);

    // Sectors from the second segment come out right.
    ScopedDriveMap map({disk.path});
    auto drive = OpenDrive(0);
    VhdLocation image;
    // The last argument is the number of the volume in the group. It is 2 although the image is at
    // 1 in the list, because the raw volume counts here.
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), VolumeImageMap(sr, SelectVolumeGroup(sr.metadata), 2), image));
    VhdChain chain{{image}};
    uint8_t sector[512];
    // A MiB has 2048 sectors, hence the shift by 11: the sectors are 0, 45056 (at 22 MiB) and
    // 49151, the last of the virtual disk.
    for (uint64_t v : {uint64_t(0), uint64_t(22) << 11, (uint64_t(24) << 11) - 1}) {
        ASSERT_EQ(ReadVhdSector(drive.get(), chain, v, sector), 0);
        EXPECT_EQ(0, std::memcmp(sector, disk.raw.data() + v * 512, 512)) << v;
    }
}

// The LVM size follows from the GPT layout: of 131072 sectors, 2048 lie before the partition and
// 33 behind it, which leaves 128991, or 62.98 MiB. The inner partition starts 1 MiB into its 24
// MiB disk.
TEST(RepositoryScan, TreeOfTheRingDisk) {
    RingDisk disk;
    EXPECT_EQ(TreeOf(disk.path),
              "Connected Storages\n"
              "  Hard Drive 00 (64.00 MBs)\n"
              "    SR 000 (LVM 62.98 MBs)\n"
              "      VHD 000 (Differencing, 24.00 MBs)\n"
              "        Partition 000 (Linux files* 23.00 MBs)\n"
              "      VHD 001 (Dynamic, 24.00 MBs)\n"
              "        Partition 000 (Linux files* 23.00 MBs)\n");
}

TEST(RepositoryScan, MbrDiskWithLvmAndExtRepositories) {
    TempDir dir;
    std::string path = dir.File("mbr.img");
    MakeSparseFile(path, 128 << 20);
    // The partitions touch: 2048 + 61440 is 63488, and 63488 + 20480 is 83968. A wrong start or
    // length would therefore run into a neighbour.
    MustRun({"sfdisk", "-q", path}, "label: dos\nstart=2048, size=61440, type=8e\nstart=63488, size=20480, type=83\n"
                                    "start=83968, size=40960, type=8e\n");
    LayCapture(path, 2048, "sr-fresh.pv");
    // The second partition is plain data: no label and no metadata text (a ring
    // left without its label would be a destroyed repository).
    LayCapture(path, 63488, "ext-sr.pv");
    std::vector<uint8_t> plain(1 << 20, 0);
    WriteAt(path, 63488 * 512, plain);
    LayCapture(path, 83968, "ext-sr.pv");
    // sr-fresh: j = 0 is VHD-3b5d (extents 5-6), j = 1 VHD-7c9e (extents 1-4).
    std::vector<uint8_t> raw;
    auto vhdA = QemuDynamicVhd(dir.path(), 6 << 20, 1);
    auto vhdB = QemuDynamicVhd(dir.path(), 4 << 20, 2);
    WriteIntoVolume(path, 2048, {{5, 2}}, vhdA);
    WriteIntoVolume(path, 2048, {{1, 4}}, vhdB);

    auto s = Scan(path);
    ASSERT_EQ(s->rc, 0);
    ASSERT_EQ(s->count, 2);
    EXPECT_EQ(s->slots[0].type, 2u);
    EXPECT_EQ(s->slots[1].type, 1u);
    EXPECT_EQ(s->slots[1].name, "SR 001");
    EXPECT_EQ(s->slots[1].firstSector, 83968u);
    EXPECT_EQ(s->slots[1].lastSector, 83968u + 40960 - 1);
    EXPECT_EQ(s->slots[1].vhds.Count(), 0);
    ASSERT_EQ(s->slots[0].vhds.Count(), 2);
    // The volumes stand in the metadata in the opposite order, so this shows that the list goes by
    // place on the disk.
    EXPECT_EQ(s->slots[0].vhds.Get(0)->sectorCount, uint64_t(4 << 20) / 512);  // extents 1-4 come first
    EXPECT_EQ(s->slots[0].vhds.Get(1)->sectorCount, uint64_t(6 << 20) / 512);

    // A selection names an entry of the drive's own list and fills slot 0.
    auto one = Scan(path, 2);
    ASSERT_EQ(one->count, 1);
    EXPECT_EQ(one->slots[0].name, "SR 000");
    EXPECT_EQ(one->slots[0].type, 1u);
    // An entry that does not exist gives no repositories, but the count is still written.
    EXPECT_EQ(Scan(path, 7)->count, 0);
}

TEST(RepositoryScan, DiskThatIsOnePhysicalVolume) {
    TempDir dir;
    std::string path = dir.File("pv.img");
    MakeSparseFile(path, 64 << 20);
    LayCapture(path, 0, "sr-fresh.pv");
    auto s = Scan(path);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->slots[0].firstSector, 0u);
    // With 131072 sectors the last one is 131071.
    EXPECT_EQ(s->slots[0].lastSector, uint64_t(64 << 20) / 512 - 1);  // the drive's last sector included
}

TEST(RepositoryScan, DriveWhoseLengthCannotBeQueried) {
    // The whole-drive range then ends at the largest sector number; the label's
    // area must still fit it rather than be refused by a length that wrapped to 0.
    TempDir dir;
    std::string path = dir.File("pv.img");
    MakeSparseFile(path, 64 << 20);
    LayCapture(path, 0, "sr-fresh.pv");
    ScopedDriveOpener opener([&](uint32_t, std::string* error) -> std::unique_ptr<Drive> {
        auto faulty = std::make_unique<FaultyDrive>(FileDrive::Open(path, error));
        // Reads still work on this drive; only the query for its length fails.
        faulty->FailLength();
        return faulty;
    });
    auto s = Scan(path);
    ASSERT_EQ(s->rc, 0);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->slots[0].firstSector, 0u);
    // A range from 0 to this sector has 2^64 sectors, one more than the type can hold.
    EXPECT_EQ(s->slots[0].lastSector, UINT64_MAX);
}

TEST(RepositoryScan, ReasonsForWhatCouldNotBeRead) {
    RingDisk disk;
    struct Case {
        const char* what;
        std::vector<uint64_t> failing;
        int32_t repositories;
        ScanReason::Kind kind;
        uint64_t sector;
        std::string text;
    } cases[] = {
        {"label sector", {kPart + 1}, 0, ScanReason::Kind::kUnreadableRange, kPart + 1, "sector 2049 cannot be read"},
        {"the child's dynamic header", {kPart + kPeStart + kExtentSectors + 1}, 1, ScanReason::Kind::kUnreadableImage,
         kPart + kPeStart + kExtentSectors + 1, "SR 000, volume "},
        {"GPT header", {1}, -1, ScanReason::Kind::kUnreadableRange, 1, "partition table: sector 1"},
    };
    // Each bad sector must lead to exactly one reason. An unreadable label costs the repository,
    // while an unreadable image header leaves the repository in place and costs just the image.
    for (const auto& c : cases) {
        ScopedDriveMap map({disk.path});
        // In place before the drives are enumerated, so that reading the partition table meets the
        // bad sector as well.
        ScopedDriveOpener opener([&](uint32_t, std::string* error) -> std::unique_ptr<Drive> {
            auto faulty = std::make_unique<FaultyDrive>(FileDrive::Open(disk.path, error));
            for (uint64_t f : c.failing) faulty->FailSector(f);
            return faulty;
        });
        StorageTable table(2);
        table.driveCount = EnumerateHardDrives(table);
        ScanRunner runner;
        ScanJobResult job = RunQuickScan(table[0], -1, runner, nullptr);
        // A negative number in the table means that the count is not checked for that case.
        if (c.repositories >= 0) EXPECT_EQ(table[0].repositoryCount, c.repositories) << c.what;
        ASSERT_EQ(job.reasons.size(), 1u) << c.what;
        EXPECT_EQ(job.reasons[0].kind, c.kind) << c.what;
        EXPECT_EQ(job.reasons[0].sector, c.sector) << c.what;
        EXPECT_NE(DescribeScanReason(job.reasons[0]).find(c.text), std::string::npos)
            << c.what << ": " << DescribeScanReason(job.reasons[0]);
    }
    // A clean disk gives no reasons, and neither does a range without a label.
    ScopedDriveMap map({disk.path});
    StorageTable table(2);
    table.driveCount = EnumerateHardDrives(table);
    ScanRunner runner;
    EXPECT_TRUE(RunQuickScan(table[0], -1, runner, nullptr).reasons.empty());
}

TEST(RepositoryScan, SplitNewestCopyAndVolumeGroupsOfOtherNames) {
    TempDir dir;
    std::string path = dir.File("split.img");
    MakeSparseFile(path, 64 << 20);
    // Each 20 MiB partition has 40960 sectors, so the three start at 2048, 43008 and 83968.
    MustRun({"sgdisk", "-n", "1:2048:+20M", "-t", "1:8e00", "-n", "2:0:+20M", "-n", "3:0:+20M", path});
    LayCapture(path, 2048, "sr-split.pv");
    for (const auto& [name, at] : {std::pair{"lvm-pv-testvg.img.gz", 2048 + 40960},
                                   std::pair{"lvm-pv-testvg-wrapped.img.gz", 2048 + 2 * 40960}}) {
        std::string gz = dir.File("capture.gz");
        WriteAt(gz, 0, ReadAll(Fixture(std::string("external/") + name)));
        auto r = RunCommand({"gzip", "-dc", gz});
        ASSERT_EQ(r.status, 0);
        WriteAt(path, uint64_t(at) * 512, std::vector<uint8_t>(r.out.begin(), r.out.end()));
    }
    auto s = Scan(path);
    ASSERT_EQ(s->rc, 0);
    ASSERT_EQ(s->count, 1);  // the "testvg" groups are read and are no repository
    const Json::Value& tree = s->slots[0].metadata;
    int vg = SelectVolumeGroup(tree);
    // SelectVolumeGroup returns a position among the member names, which has to be turned back
    // into a key.
    const Json::Value& chosen = tree[tree.getMemberNames()[size_t(vg)]];
    EXPECT_EQ(chosen["seqno"].asInt(), 329);
    const Json::Value& tags = chosen["logical_volumes"]["MGT"]["tags"];
    ASSERT_EQ(tags.size(), 325u);
    // Index 324 is the last of the 325 tags. Checking the count and the last tag shows that the
    // long text was joined in full across its split.
    EXPECT_EQ(tags[324].asString(), "t325");
    EXPECT_EQ(VolumeCount(tree, vg), 2);
}

TEST(RepositoryScan, FiftyOneRepositoriesFillFiftySlots) {
    TempDir dir;
    std::string path = dir.File("many.img");
    MakeSparseFile(path, 60 << 20);
    std::vector<std::string> args = {"sgdisk"};
    // A start of 0 lets sgdisk take the next free aligned sector, so partition i begins at i *
    // 2048. The captures below rely on that.
    for (int i = 1; i <= 52; ++i) args.insert(args.end(), {"-n", std::to_string(i) + ":0:+1M"});
    args.insert(args.end(), {"-n", "53:0:+10K"});
    args.push_back(path);
    MustRun(args);
    for (int i = 0; i < 52; ++i) LayCapture(path, 2048 + uint64_t(i) * 2048, "sr-fresh.pv");
    auto s = Scan(path);
    ASSERT_EQ(s->rc, 0);
    // 52 partitions carry a physical volume, two more than there are slots. The surplus is dropped
    // and the scan still succeeds.
    EXPECT_EQ(s->count, 50);
    EXPECT_EQ(s->slots[49].name, "SR 049");
}

TEST(RepositoryScan, UnreadableDrive) {
    Scanned s;
    PercentCell percent{0};
    CancelFlag cancel{0};
    ScopedDriveMap map({"/nonexistent/disk.img"});
    ScopedScanEvents events;
    EXPECT_EQ(ScanStorageRepositories(s.count, cancel, 0, s.slots, percent, -1), 2);
    // A drive that cannot be opened leaves the count as it was, so a caller can tell this from a
    // scan that found nothing.
    EXPECT_EQ(s.count, -1);
}

namespace {
// Counts how often it is destroyed, and sets the cancel flag when a chosen sector is read.
class TripwireDrive : public ForwardingDrive {
public:
    // Keeps references to the runner and the counter, so both must outlive the drive.
    TripwireDrive(std::unique_ptr<Drive> inner, uint64_t trip, ScanRunner& runner, int& closed)
        : ForwardingDrive(std::move(inner)), trip_(trip), runner_(runner), closed_(closed) {}
    ~TripwireDrive() override { ++closed_; }
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        // The request comes before the read, which still completes; the scan notices the
        // cancellation at a later checkpoint.
        if (offset / 512 <= trip_ && trip_ < (offset + out.size()) / 512 + 1) runner_.RequestCancel();
        return ForwardingDrive::ReadAt(offset, out);
    }

private:
    uint64_t trip_;
    ScanRunner& runner_;
    int& closed_;
};
}  // namespace

TEST(RepositoryScan, CancelDuringTheSecondPartitionsMetadata) {
    TempDir dir;
    std::string path = dir.File("two.img");
    MakeSparseFile(path, 64 << 20);
    MustRun({"sgdisk", "-n", "1:2048:+20M", "-n", "2:0:+20M", path});
    LayCapture(path, 2048, "sr-fresh.pv");
    LayCapture(path, 2048 + 40960, "sr-fresh.pv");
    ScanRunner runner;
    int opened = 0, closed = 0;
    ScopedDriveOpener opener([&](uint32_t, std::string* error) -> std::unique_ptr<Drive> {
        ++opened;
        // The chosen sector is 43016, which is 4 KiB into the second partition, where its metadata
        // area begins. The first partition has been dealt with by then.
        return std::make_unique<TripwireDrive>(FileDrive::Open(path, error), 2048 + 40960 + 8, runner, closed);
    });
    Scanned s;
    // A value the scan would not produce here, so that any write to the count shows.
    s.count = 7;
    int progressSeen = 0;
    ScanRunResult r = runner.Run(
        [&](PercentCell& percent, CancelFlag& cancel) {
            return ScanStorageRepositories(s.count, cancel, 0, s.slots, percent, -1);
        },
        [&](int32_t) { ++progressSeen; });
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(runner.cancelEventsSeen(), 1);
    EXPECT_EQ(opened, 1);
    // Leaving the routine halfway must still destroy the drive it opened.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(s.count, 7);                 // never written
    EXPECT_EQ(s.slots[0].type, 2u);        // the first partition's repository is in its slot
    EXPECT_GE(progressSeen, 1);
}
