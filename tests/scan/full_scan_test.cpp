/*
 * Checks the full scan of a drive, which finds dynamic and differencing VHD images by their
 * footers among raw sectors, on disks that have no partition table. Most tests lay small images
 * into an in-memory disk, scan it through ScanBytes and compare the inclusive sector ranges that
 * Found takes from the result. ScanBytes puts a drive opener in place and hands over to
 * ScanDriveZero, which relies on whatever opener is active, so a test can also install its own
 * first. The last two tests use sparse files, because they depend on the shipped chunk size and on
 * holes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "scan/full_scan.h"
#include "scan/scan_jobs.h"
#include "storage/bytes.h"
#include "partitions/hard_drives.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "testkit/disk_builder.h"
#include "testkit/forwarding_drive.h"
#include "testkit/guards.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

constexpr uint64_t kChunk = 4096;  // sectors: small chunks reach chunk edges cheaply

// A small dynamic image (4 KiB blocks): 14 sectors long.
std::vector<uint8_t> Tiny(Guid16 id = RandomGuid(), uint32_t diskType = 3, Guid16 parent = {}) {
    // The 14 sectors are the footer copy (1), the dynamic header (2), the block table (16 entries
    // of 4 bytes, padded to 1), one block (1 bitmap and 8 data sectors) and the final footer (1).
    VhdImageSpec spec;
    spec.virtualSize = 64 << 10;
    spec.blockSize = 4096;
    spec.diskType = diskType;
    spec.uniqueId = id;
    spec.parentUniqueId = parent;
    VhdBuilder b(spec);
    // One written sector is enough to allocate block 0; without it the image would have no block
    // at all and be only 5 sectors long.
    b.WriteSectors(1, std::vector<uint8_t>(512, 0x5A));
    return b.Build();
}

// Copies bytes over the disk from the given sector and grows the disk when they run past its end.
// Callers that need an exact length resize it again afterwards.
void Place(std::vector<uint8_t>& disk, uint64_t sector, const std::vector<uint8_t>& bytes) {
    if (disk.size() < sector * 512 + bytes.size()) disk.resize(size_t(sector * 512 + bytes.size()));
    std::copy(bytes.begin(), bytes.end(), disk.begin() + long(sector * 512));
}

struct Result {
    int rc = -1;
    VhdList list;
    // Stays at this value when no sector failed to read.
    uint64_t failed = UINT64_MAX;
    std::vector<int32_t> progress;
};

// A full scan of drive 0 as the drive opener in place opens it.
std::unique_ptr<Result> ScanDriveZero(uint64_t first, uint64_t count, uint64_t chunk = kChunk) {
    // The scan holds a reference to the list and the address of the failed field while it runs, so
    // the result must exist first and stay in one place until the run has ended.
    auto r = std::make_unique<Result>();
    ScanRunner runner;
    FullScanOptions options;
    options.chunkSectors = chunk;
    options.failedSector = &r->failed;
    // The first callback is the scan itself, and its return value comes back as run.result. The
    // second receives the percentages that the waiting side picks up.
    ScanRunResult run = runner.Run(
        [&](PercentCell& percent, CancelFlag& cancel) {
            return ScanHardDiskFull(r->list, 0, first, count, cancel, percent, options);
        },
        [&](int32_t p) { r->progress.push_back(p); });
    r->rc = run.result;
    return r;
}

std::unique_ptr<Result> ScanBytes(std::vector<uint8_t> disk, uint64_t first, uint64_t count,
                                  const std::vector<uint64_t>& bad = {}, uint64_t chunk = kChunk) {
    // The bytes are shared, so every drive opened during the scan shows the same content, each
    // with its own set of failing sectors.
    auto shared = std::make_shared<std::vector<uint8_t>>(std::move(disk));
    // Must stay in scope until ScanDriveZero returns, since the scan opens drive 0 through it.
    ScopedDriveOpener opener([&](uint32_t, std::string*) -> std::unique_ptr<Drive> {
        auto d = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(shared));
        for (uint64_t s : bad) d->FailSector(s);
        return d;
    });
    return ScanDriveZero(first, count, chunk);
}

// Both ends are inclusive and the order is the list's own: a 14-sector image at 100 gives {100,
// 113}.
std::vector<std::pair<uint64_t, uint64_t>> Found(const Result& r) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (int i = 0; i < r.list.Count(); ++i) out.push_back({r.list.Get(i)->firstSector, r.list.Get(i)->lastSector});
    return out;
}

}  // namespace

// With chunks of 4096 sectors, the image at 4091 has five sectors in one chunk and nine in the
// next, and a footer copy at 8191 has its dynamic header at the start of the following chunk. A
// scan that judged each chunk by itself would miss both.
TEST(FullScan, ImagesAtEveryKindOfPlace) {
    const uint64_t n = Tiny().size() / 512;  // 14
    ASSERT_EQ(n, 14u);
    struct Case {
        const char* what;
        uint64_t at;          // image's first sector
        uint64_t diskSectors;
        bool found;
    } cases[] = {
        {"well inside a chunk", 100, 3 * kChunk, true},
        {"straddling a chunk boundary", kChunk - 5, 3 * kChunk, true},
        {"final footer on the last sector of a chunk", kChunk - n, 3 * kChunk, true},
        {"footer copy on the last sector of a chunk", 2 * kChunk - 1, 3 * kChunk, true},
        {"footer copy on the second-last sector of a chunk", 2 * kChunk - 2, 3 * kChunk, true},
        {"in a final partial chunk", 3 * kChunk + 100, 3 * kChunk + 500, true},
        {"in a range shorter than one chunk", 10, 200, true},
        {"final footer on the range's last sector", 3 * kChunk - n, 3 * kChunk, true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> disk(size_t(c.diskSectors) * 512);
        Place(disk, c.at, Tiny());
        disk.resize(size_t(c.diskSectors) * 512);
        auto r = ScanBytes(disk, 0, c.diskSectors);
        EXPECT_EQ(r->rc, 0) << c.what;
        auto found = Found(*r);
        if (c.found) {
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0], std::make_pair(c.at, c.at + n - 1)) << c.what;
            EXPECT_EQ(r->list.Get(0)->name, "VHD 000");
            EXPECT_EQ(r->list.Get(0)->diskType, 3u);
            EXPECT_EQ(r->list.Get(0)->sectorCount, 128u);
        } else {
            EXPECT_TRUE(found.empty()) << c.what;
        }
        ASSERT_FALSE(r->progress.empty()) << c.what;
        // The last value must be 100 even where the final chunk is partial, as in the range of 3 *
        // 4096 + 500 sectors.
        EXPECT_EQ(r->progress.back(), 100) << c.what;
    }
}

TEST(FullScan, WhatIsNotAnImage) {
    std::vector<uint8_t> disk(3 * kChunk * 512);
    // A fixed disk's footer: no "cxsparse" behind it.
    auto fixed = Tiny();
    // Byte 60 of a VHD footer holds the disk type. The sector behind the footer copy is where a
    // dynamic header would begin, so its first eight bytes are cleared too.
    WriteBe(fixed, 60, 4, kDiskTypeFixed);
    std::memset(fixed.data() + 512, 0, 8);
    Place(disk, 100, fixed);
    // A footer copy whose final footer is missing, and a final footer whose copy was never seen.
    auto lonely = Tiny();
    // This start and the footer at 2000 come from two Tiny() calls with different random ids, so
    // the one does not complete the other.
    Place(disk, 1000, std::vector<uint8_t>(lonely.begin(), lonely.end() - 512));
    auto orphan = Tiny();
    Place(disk, 2000, std::vector<uint8_t>(orphan.end() - 512, orphan.end()));
    // A footer copy on the very last sector of the range.
    auto last = Tiny();
    // The range ends with this sector, which leaves no room for the header that would have to
    // follow.
    Place(disk, 3 * kChunk - 1, std::vector<uint8_t>(last.begin(), last.begin() + 512));
    disk.resize(3 * kChunk * 512);
    auto r = ScanBytes(disk, 0, 3 * kChunk);
    EXPECT_EQ(r->rc, 0);
    EXPECT_TRUE(Found(*r).empty());
}

TEST(FullScan, NestedImages) {
    VhdImageSpec spec;
    spec.virtualSize = 1 << 20;
    spec.blockSize = 64 << 10;
    spec.uniqueId = RandomGuid();
    VhdBuilder outer(spec);
    auto inner = Tiny();
    // Each of the two writes stays within one 128-sector block (0 to 13 in block 0, 200 to 212 in
    // block 1), so its bytes lie together in the file. A write across a block edge would be split
    // by the next block's bitmap.
    outer.WriteSectors(0, inner);  // a whole image inside the outer one's data
    auto late = Tiny();
    // An image whose copy lies inside the outer one but whose footer lies behind it.
    outer.WriteSectors(200, std::vector<uint8_t>(late.begin(), late.end() - 512));
    auto outerBytes = outer.Build();
    std::vector<uint8_t> disk(2 * kChunk * 512);
    Place(disk, 50, outerBytes);
    uint64_t outerEnd = 50 + outerBytes.size() / 512 - 1;
    Place(disk, outerEnd + 10, std::vector<uint8_t>(late.end() - 512, late.end()));
    disk.resize(2 * kChunk * 512);
    auto r = ScanBytes(disk, 0, 2 * kChunk);
    auto found = Found(*r);
    // The complete inner image is met first; the late one's candidate goes with the outer image.
    ASSERT_EQ(found.size(), 2u);
    // The outer image comes second although it starts first, because an image is listed once its
    // final footer has been reached.
    EXPECT_EQ(found[1], std::make_pair(uint64_t(50), outerEnd));
    EXPECT_GT(found[0].first, 50u);
    EXPECT_LT(found[0].second, outerEnd);
}

// The parent link is an index into the same list, or -1 for none. When the child lies first, its
// parent is not yet known as the child is found, so the link has to be made later.
TEST(FullScan, DifferencingAndParentInEitherOrder) {
    Guid16 parentId = RandomGuid();
    for (bool parentFirst : {true, false}) {
        std::vector<uint8_t> disk(2 * kChunk * 512);
        uint64_t parentAt = parentFirst ? 100 : 3000, childAt = parentFirst ? 3000 : 100;
        Place(disk, parentAt, Tiny(parentId));
        Place(disk, childAt, Tiny(RandomGuid(), 4, parentId));
        auto r = ScanBytes(disk, 0, 2 * kChunk);
        ASSERT_EQ(r->list.Count(), 2);
        int child = parentFirst ? 1 : 0;
        EXPECT_EQ(r->list.Get(child)->diskType, 4u);
        EXPECT_EQ(r->list.Get(child)->parentIndex, 1 - child);
        EXPECT_EQ(r->list.Get(1 - child)->parentIndex, -1);
    }
}

TEST(FullScan, ReadErrorKeepsWhatWasFound) {
    std::vector<uint8_t> disk(4 * kChunk * 512);
    Place(disk, 100, Tiny());
    Place(disk, 3 * kChunk + 100, Tiny());
    // The bad sector is 8199, in the third chunk. The image at 100 is already complete by then,
    // and the one at 12388 is never reached.
    auto r = ScanBytes(disk, 0, 4 * kChunk, {2 * kChunk + 7});
    EXPECT_EQ(r->rc, 2);
    EXPECT_EQ(r->failed, 2 * kChunk + 7);
    ASSERT_EQ(r->list.Count(), 1);
    EXPECT_EQ(r->list.Get(0)->diskType, 3u);  // its details were read
}

TEST(FullScan, ProgressOncePerWholePercent) {
    // There are 250 chunks of 64 sectors, each worth 0.4 percent, so a post for each chunk would
    // give more steps than there are whole percents.
    std::vector<uint8_t> disk(250 * 64 * 512);
    auto r = ScanBytes(disk, 0, 250 * 64, {}, 64);
    EXPECT_EQ(r->rc, 0);
    ASSERT_FALSE(r->progress.empty());
    // The waiting side may read one posted value twice; the values only ever grow.
    std::set<int32_t> distinct(r->progress.begin(), r->progress.end());
    EXPECT_LE(distinct.size(), 100u);
    for (size_t i = 1; i < r->progress.size(); ++i) EXPECT_GE(r->progress[i], r->progress[i - 1]);
    EXPECT_EQ(r->progress.back(), 100);
}

TEST(FullScan, ShippedChunkSizeOnASparseDisk) {
    TempDir dir;
    std::string path = dir.File("sparse.img");
    MakeSparseFile(path, 300 << 20);
    std::vector<uint8_t> raw;
    auto vhd = QemuDynamicVhd(dir.path(), 8 << 20, 9, &raw);
    // The image begins 100 sectors before the boundary, at sector 524188, so its start and its end
    // fall into different chunks.
    uint64_t at = kFullScanChunkSectors - 100;  // straddles the first 256 MiB boundary
    WriteAt(path, at * 512, vhd);
    ScopedDriveMap map({path});
    StorageTable table(2);
    table.driveCount = EnumerateHardDrives(table);
    ScanRunner runner;
    ScanJobResult job = RunFullScan(table[0], -1, runner, nullptr);
    EXPECT_EQ(job.result, 0);
    const HardDriveInfo& d = table[0];
    EXPECT_EQ(d.repositoryCount, 1);
    EXPECT_EQ(d.scanned, 1);
    // A full scan puts its finds into slot 0 as one repository of type 3 that spans the whole
    // drive.
    const StorageRepositoryInfo& slot = d.repositories[0];
    EXPECT_EQ(slot.name, "SR 000");
    EXPECT_EQ(slot.type, 3u);
    EXPECT_EQ(slot.firstSector, 0u);
    EXPECT_EQ(slot.lastSector, d.sectorCount - 1);
    ASSERT_EQ(slot.vhds.Count(), 1);
    const VhdInfo& v = *slot.vhds.Get(0);
    EXPECT_EQ(v.firstSector, at);
    EXPECT_EQ(v.lastSector, at + vhd.size() / 512 - 1);
    ASSERT_EQ(v.partitionCount, 1);
    // The partition's start is given as a sector of the drive. It must hold what the virtual disk
    // has at its sector 2048, wherever the image stores that block.
    auto bytes = ReadRange(path, v.partitions[0].startSector * 512, 512);
    EXPECT_EQ(0, std::memcmp(bytes.data(), raw.data() + 2048 * 512, 512));
}

TEST(FullScan, HolesOfAnImageFileAreSkippedUnreadButBadSectorsInThemStillFail) {
    // A 64 MiB sparse image file: three images, holes everywhere else.
    TempDir dir;
    std::string path = dir.File("sparse.img");
    const uint64_t sectors = 131072;
    MakeSparseFile(path, sectors * 512);
    // Holds the same content as the file but in memory, as the reference for a scan that has no
    // holes to skip.
    std::vector<uint8_t> dense(size_t(sectors) * 512);
    for (uint64_t at : {uint64_t(100), uint64_t(50000), uint64_t(120003)}) {
        std::vector<uint8_t> image = Tiny();
        WriteAt(path, at * 512, image);
        Place(dense, at, image);
    }
    struct CountingDrive : ForwardingDrive {
        using ForwardingDrive::ForwardingDrive;
        // Has no initial value; the opener must set it before the first read.
        uint64_t* read;
        ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
            ReadResult r = ForwardingDrive::ReadAt(offset, out);
            *read += r.bytes;
            return r;
        }
    };
    // The first pass has no bad sector. The second has one at 70000, in the hole between the
    // images at 50000 and 120003.
    for (uint64_t bad : {uint64_t(UINT64_MAX), uint64_t(70000)}) {
        SCOPED_TRACE(bad);
        uint64_t read = 0;
        ScopedDriveOpener opener([&](uint32_t, std::string* error) -> std::unique_ptr<Drive> {
            auto faulty = std::make_unique<FaultyDrive>(FileDrive::Open(path, error));
            if (bad != UINT64_MAX) faulty->FailSector(bad);
            // The counter wraps the faulty drive, so it sees just the bytes that the scan is
            // given.
            auto counting = std::make_unique<CountingDrive>(std::move(faulty));
            counting->read = &read;
            return counting;
        });
        auto r = ScanDriveZero(0, sectors);
        // ScanBytes uses an opener of its own, so this scan adds nothing to the read counter.
        auto same = ScanBytes(dense, 0, sectors, bad == UINT64_MAX ? std::vector<uint64_t>{} : std::vector<uint64_t>{bad});
        EXPECT_EQ(r->rc, same->rc);
        EXPECT_EQ(Found(*r), Found(*same));
        EXPECT_EQ(r->failed, same->failed);
        ASSERT_FALSE(r->progress.empty());
        EXPECT_EQ(r->progress.back(), same->progress.back());  // how far it got (the rest is sampled)
        // The limit is 8 MiB of the 64 MiB file.
        EXPECT_LT(read, sectors * 512 / 8) << "the holes were read";
    }
}
