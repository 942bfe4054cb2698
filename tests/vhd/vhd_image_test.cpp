/*
 * Checks the reading of dynamic and differencing VHDs that lie somewhere on a drive: validation,
 * loading, sector lookup through parent chains, partitions, and the header, hidden flag and batmap
 * rules. Most tests build an image in memory, place it at sector kAt with OnDisk, wrap the bytes
 * in a MemoryDrive and load it through a contiguous ImageMap. A loaded VhdLocation then goes into
 * a VhdChain, child first, from which ReadVhdSector and ReadVhdPartitions work. FaultyDrive wraps
 * a drive to make chosen sectors unreadable.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "storage/bytes.h"
#include "storage/drive.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_batmap.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_image.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

// Because this is not 0, a sector counted from the image start differs from its drive sector, and
// mixing up the two shows in the results.
constexpr uint64_t kAt = 64;  // drive sector where the test image starts

// Puts the image behind at * 512 zero bytes, 32768 for the default, and leaves 4096 zero bytes
// after it, so that reads just past its end still fall on the drive.
std::vector<uint8_t> OnDisk(const std::vector<uint8_t>& image, uint64_t at = kAt) {
    std::vector<uint8_t> disk(size_t(at) * 512 + image.size() + 4096, 0);
    std::copy(image.begin(), image.end(), disk.begin() + long(at * 512));
    return disk;
}

// An 8 MiB disk with one written sector, so block 0 is allocated and the image passes the rule
// that at least one block must be. The tests rely on its layout: footer copy in sector 0, dynamic
// header in sectors 1 and 2, block table in sector 3 (byte 1536).
std::vector<uint8_t> SmallDynamic() {
    VhdImageSpec spec;
    spec.virtualSize = 8 << 20;
    spec.diskType = kDiskTypeDynamic;
    spec.uniqueId = RandomGuid();
    VhdBuilder b(spec);
    b.WriteSectors(0, std::vector<uint8_t>(512, 0x11));
    return b.Build();
}

// Recomputes the checksum of the footer copy at the front, leaving out the checksum field itself
// at byte 64. The footer at the end of the image is not touched. Call it after the last change to
// the first 512 bytes, unless a wrong checksum is what the test wants.
void FixFooterChecksum(std::vector<uint8_t>& image) {
    WriteBe(image, 64, 4, VhdChecksum(std::span(image).first(512), 64));
}

}  // namespace

// Each case alters one thing in a good image. Footer cases that redo the checksum are judged by
// the changed field alone; the two that flip byte 100 or byte 64 without redoing it test the
// checksum itself. Header cases start at byte 512 and need no such repair, since the header
// checksum is not examined. A differencing disk passes without its parent being found.
TEST(ValidateDynamicVhd, OneFieldWrongAtATime) {
    struct Case {
        const char* what;
        void (*change)(std::vector<uint8_t>&);
        bool valid;
    } cases[] = {
        {"good image", [](auto&) {}, true},
        {"footer cookie", [](auto& i) { i[0] = 'X'; FixFooterChecksum(i); }, false},
        {"footer byte outside the checksum", [](auto& i) { i[100] ^= 1; }, false},
        {"footer checksum bytes themselves", [](auto& i) { i[64] ^= 1; }, false},
        {"data offset 0", [](auto& i) { WriteBe(i, 16, 8, 0); FixFooterChecksum(i); }, false},
        {"original size 0", [](auto& i) { WriteBe(i, 40, 8, 0); FixFooterChecksum(i); }, false},
        {"current size 0", [](auto& i) { WriteBe(i, 48, 8, 0); FixFooterChecksum(i); }, false},
        {"fixed disk", [](auto& i) { WriteBe(i, 60, 4, 2); FixFooterChecksum(i); }, false},
        {"differencing disk", [](auto& i) { WriteBe(i, 60, 4, 4); FixFooterChecksum(i); }, true},
        {"header cookie", [](auto& i) { i[512] = 'X'; }, false},
        {"header checksum is not checked", [](auto& i) { i[512 + 36] ^= 0xFF; }, true},
        {"header data offset 0", [](auto& i) { WriteBe(i, 512 + 8, 8, 0); }, false},
        {"table offset 0", [](auto& i) { WriteBe(i, 512 + 16, 8, 0); }, false},
        {"table offset not on a sector", [](auto& i) { WriteBe(i, 512 + 16, 8, 1537); }, false},
        {"table offset past the drive", [](auto& i) { WriteBe(i, 512 + 16, 8, uint64_t(1) << 60); }, false},
        {"max table entries 0", [](auto& i) { WriteBe(i, 512 + 28, 4, 0); }, false},
        {"max table entries beyond a 16 MiB table", [](auto& i) { WriteBe(i, 512 + 28, 4, 0xFFFFFFFF); }, false},
        {"block size 0", [](auto& i) { WriteBe(i, 512 + 32, 4, 0); }, false},
        {"block size not a power of two", [](auto& i) { WriteBe(i, 512 + 32, 4, 3 << 20); }, false},
        {"block size 512 MiB", [](auto& i) { WriteBe(i, 512 + 32, 4, 512u << 20); }, false},
        {"no block allocated", [](auto& i) { WriteBe(i, 1536, 4, 0xFFFFFFFF); }, false},
    };
    const std::vector<uint8_t> good = SmallDynamic();
    for (const auto& c : cases) {
        // A fresh copy for each case, so that changes do not add up.
        std::vector<uint8_t> image = good;
        c.change(image);
        MemoryDrive drive(OnDisk(image));
        EXPECT_EQ(ValidateDynamicVhd(&drive, ImageMap::Contiguous(kAt)), c.valid) << c.what;
    }
    // Read failures make an image invalid, never end the program.
    auto faulty = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(OnDisk(good)));
    // Image sector 3 holds the block table, so the footer and header still read well and the
    // failure comes at the last structure needed.
    faulty->FailSector(kAt + 3);
    EXPECT_FALSE(ValidateDynamicVhd(faulty.get(), ImageMap::Contiguous(kAt)));
}

TEST(ReadVhdSector, QemuImageEqualsItsRawDisk) {
    TempDir dir;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> vhd = QemuDynamicVhd(dir.path(), 12 << 20, 5, &raw);
    // The image made by qemu is moved to kAt, so its block table, which counts sectors from the
    // image start, must be shifted to drive sectors on every read.
    MemoryDrive drive(OnDisk(vhd));
    VhdLocation image;
    ASSERT_TRUE(LoadDynamicVhd(&drive, ImageMap::Contiguous(kAt), image));
    VhdChain chain{{image}};
    uint8_t sector[512];
    // Compares the whole virtual disk, including sectors in blocks that were never allocated,
    // which must read as zeros with a return value of 0.
    for (uint64_t v = 0; v < raw.size() / 512; ++v) {
        ASSERT_EQ(ReadVhdSector(&drive, chain, v, sector), 0);
        ASSERT_EQ(0, std::memcmp(sector, raw.data() + v * 512, 512)) << "virtual sector " << v;
    }
    VhdInfo record;
    ASSERT_EQ(ReadVhdPartitions(&drive, chain, record), 0);
    ASSERT_EQ(record.partitionCount, 1);
    EXPECT_EQ(record.partitions[0].name, "Partition 000");
    EXPECT_EQ(record.partitions[0].typeByte, 0x83);
    // The only partition starts at virtual sector 2048 and runs to the end of the disk.
    EXPECT_EQ(record.partitions[0].sectorCount, raw.size() / 512 - 2048);
    // The partition's first sector is where virtual sector 2048 lies on the drive.
    ASSERT_EQ(drive.ReadAt(record.partitions[0].startSector * 512, sector).bytes, 512u);
    EXPECT_EQ(0, std::memcmp(sector, raw.data() + 2048 * 512, 512));
}

namespace {

// Parent at kAt: sectors 0 (0xA0) and 4097 (0xA1) written; behind it a child that
// overwrites sector 4097 (0xC1) and adds sector 5 (0xC5).
struct ParentAndChild {
    // Initialised before the constructor body runs, which gives the same id to the parent's footer
    // and to the child's parent reference.
    Guid16 parentId = RandomGuid();
    std::vector<uint8_t> disk;
    uint64_t childAt = 0;
    ParentAndChild() {
        VhdImageSpec spec;
        spec.virtualSize = 8 << 20;
        spec.uniqueId = parentId;
        VhdBuilder parent(spec);
        parent.WriteSectors(0, std::vector<uint8_t>(512, 0xA0));
        parent.WriteSectors(4097, std::vector<uint8_t>(512, 0xA1));
        std::vector<uint8_t> parentBytes = parent.Build();
        std::vector<uint8_t> childBytes = DifferencingVhd(8 << 20, parentId, {{4097, 0xC1}, {5, 0xC5}});
        // The child starts 8 sectors behind the parent's end, matching the 4096 zero bytes that
        // OnDisk leaves there.
        childAt = kAt + parentBytes.size() / 512 + 8;
        disk = OnDisk(parentBytes);
        // OnDisk made room for the parent only; the disk must grow before the copy below, or the
        // copy would write past the vector's end.
        disk.resize(size_t(childAt * 512 + childBytes.size() + 512));
        std::copy(childBytes.begin(), childBytes.end(), disk.begin() + long(childAt * 512));
    }
};

}  // namespace

TEST(ReadVhdSector, DifferencingChainAndBlockMath) {
    ParentAndChild images;
    VhdImageSpec spec;
    // This spec builds nothing; it only carries the parent id that the lookup compares.
    spec.uniqueId = images.parentId;
    const uint64_t childAt = images.childAt;
    MemoryDrive drive(images.disk);

    VhdLocation child;
    ASSERT_TRUE(LoadDynamicVhd(&drive, ImageMap::Contiguous(childAt), child));
    // Stands in for the search for a parent: it fills the second argument and returns true only
    // when the child asks for the id of the image at kAt.
    auto lookup = [&](const VhdLocation& c, VhdLocation& parent) {
        if (c.header.parentUniqueId != spec.uniqueId) return false;
        return LoadDynamicVhd(&drive, ImageMap::Contiguous(kAt), parent);
    };
    VhdChain chain = BuildVhdChain(&drive, child, lookup, 2);
    ASSERT_EQ(chain.images.size(), 2u);
    uint8_t s[512];
    struct Expect {
        uint64_t v;
        uint8_t value;
    } expected[] = {{0, 0xA0}, {5, 0xC5}, {4097, 0xC1}, {4096, 0x00}, {6000, 0x00}, {1u << 20, 0x00}};
    for (const auto& e : expected) {
        ASSERT_EQ(ReadVhdSector(&drive, chain, e.v, s), 0);
        EXPECT_EQ(s[0], e.value) << e.v;
        EXPECT_EQ(s[511], e.value) << e.v;
    }
    // 2 MiB blocks: sector 4097 lies in block 1 at r = 1, behind one bitmap sector.
    EXPECT_EQ(DriveSectorOf(chain.images[1], 4097), kAt + chain.images[1].table[1] + 1 + 1);
    // A parent that cannot be found: what the child lacks reads as zeros.
    VhdChain orphan = BuildVhdChain(&drive, child, nullptr, 2);
    ASSERT_EQ(ReadVhdSector(&drive, orphan, 0, s), 0);
    EXPECT_EQ(s[0], 0);
    // A chain whose lookup always answers the child itself ends after maxSteps.
    auto loop = [&](const VhdLocation&, VhdLocation& parent) {
        return LoadDynamicVhd(&drive, ImageMap::Contiguous(childAt), parent);
    };
    // The starting image plus three steps makes four; without the limit a chain that leads back to
    // itself would never end.
    EXPECT_EQ(BuildVhdChain(&drive, child, loop, 3).images.size(), 4u);
}

// Without a bitmap the reader cannot know which sectors the child holds, so it goes by content: a
// sector that is not blank counts as the child's, and a blank one falls through to the parent.
TEST(ReadVhdSector, UnreadableBitmapKeepsTheChildsOwnData) {
    // Both of the child's bitmaps unreadable: its readable, non-blank sectors still win.
    ParentAndChild images;
    const uint64_t childAt = images.childAt;
    auto faulty = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(images.disk));
    VhdLocation child;
    ASSERT_TRUE(LoadDynamicVhd(faulty.get(), ImageMap::Contiguous(childAt), child));
    // The bitmaps are broken only after loading. A table entry points at the block's bitmap and
    // the data follows it, so the data sectors remain readable.
    faulty->FailSector(childAt + child.table[0]);
    faulty->FailSector(childAt + child.table[1]);
    auto lookup = [&](const VhdLocation&, VhdLocation& parent) {
        return LoadDynamicVhd(faulty.get(), ImageMap::Contiguous(kAt), parent);
    };
    VhdChain chain = BuildVhdChain(faulty.get(), child, lookup, 2);
    // This lookup answers the parent to any question and two steps are allowed, so a size of 2
    // rather than 3 shows that the chain ends at the parent by itself.
    ASSERT_EQ(chain.images.size(), 2u);
    uint8_t s[512];
    for (auto [v, value] : {std::pair<uint64_t, uint8_t>{0, 0xA0}, {5, 0xC5}, {4097, 0xC1}, {4096, 0x00}}) {
        ReadVhdSector(faulty.get(), chain, v, s);
        EXPECT_EQ(s[0], value) << v;
    }
    // Block 1 of the child holds virtual sector 4097 at position 1, with data, and 4096 at
    // position 0, blank. The bits are inferred from that, and certain is false to say so.
    BlockBitmap bitmap = ReadBlockBitmap(faulty.get(), chain.images[0], 1);
    EXPECT_FALSE(bitmap.certain);
    EXPECT_EQ(bitmap.bitmapSector, childAt + child.table[1]);
    EXPECT_TRUE(bitmap.Held(1));
    EXPECT_FALSE(bitmap.Held(0));
}

TEST(LoadVhdImage, UnreadableStructuresAreToldFromNoImage) {
    std::vector<uint8_t> image = SmallDynamic();
    struct Case {
        uint64_t failing;  // image sector made unreadable
        VhdLoad outcome;
        const char* structure;
    } cases[] = {{0, VhdLoad::kUnreadable, "footer copy"},
                 {2, VhdLoad::kUnreadable, "dynamic header"},
                 {3, VhdLoad::kUnreadable, "block table"},
                 {4000, VhdLoad::kLoaded, ""}};
    for (const auto& c : cases) {
        FaultyDrive drive(std::make_unique<MemoryDrive>(OnDisk(image)));
        drive.FailSector(kAt + c.failing);
        VhdLocation out;
        VhdLoadResult r = LoadVhdImage(&drive, ImageMap::Contiguous(kAt), out, false);
        EXPECT_EQ(r.outcome, c.outcome) << c.failing;
        if (c.outcome == VhdLoad::kUnreadable) {
            // The failing sector is reported as a drive sector, not as one within the image.
            EXPECT_EQ(r.unreadableSector, kAt + c.failing);
            EXPECT_STREQ(r.structure, c.structure);
        }
    }
    // Zeros are no image, and say so without a sector.
    MemoryDrive blank(std::vector<uint8_t>(1 << 20));
    VhdLocation out;
    // The last argument is true, the setting that also accepts an image without allocated blocks;
    // even so, zeros lack a footer and are refused.
    EXPECT_EQ(LoadVhdImage(&blank, ImageMap::Contiguous(0), out, true).outcome, VhdLoad::kNotVhd);
}

TEST(ReadVhdSector, ImagesMadeByOtherTools) {
    std::vector<uint8_t> parent = ReadAll(Fixture("external/image.vhd"));
    std::vector<uint8_t> child = ReadAll(Fixture("external/image-differential.vhd"));
    std::vector<uint8_t> fat = ReadAll(Fixture("external/fat-differential.vhd"));
    std::vector<uint8_t> ext2 = ReadAll(Fixture("external/ext2.vhd"));
    // image.vhd and its child carry footer checksums that do not hold (qemu-img refuses
    // them too); an image whose checksum fails is not taken for a VHD.
    struct Case {
        const std::vector<uint8_t>* image;
        bool valid;
    } cases[] = {{&parent, false}, {&child, false}, {&fat, true}, {&ext2, true}};
    for (const auto& c : cases) {
        MemoryDrive drive(OnDisk(*c.image));
        EXPECT_EQ(ValidateDynamicVhd(&drive, ImageMap::Contiguous(kAt)), c.valid);
    }
    // The Windows-made image keeps its table at 8192 bytes.
    MemoryDrive fatDrive(OnDisk(fat));
    VhdLocation fatImage;
    // A differencing image loads on its own; its parent matters only once a chain is built.
    ASSERT_TRUE(LoadDynamicVhd(&fatDrive, ImageMap::Contiguous(kAt), fatImage));
    EXPECT_EQ(fatImage.header.tableOffset, 8192u);
    EXPECT_EQ(fatImage.footer.diskType, 4u);
}

TEST(DynamicHeader, DecodesWhatItEncodes) {
    DynamicHeaderFields fields;
    std::memcpy(fields.header.cookie.data(), "cxsparse", 8);
    fields.header.dataOffset = UINT64_MAX;
    fields.header.tableOffset = 8192;
    fields.header.headerVersion = 0x00010000;
    fields.header.maxTableEntries = 300;
    fields.header.blockSize = 1 << 20;
    fields.header.parentUniqueId = RandomGuid();
    fields.parentTimeStamp = 0x12345678;
    fields.parentName = u"VHD001.vhd";
    // Runs before the header is encoded, so that the locator entries in fields are part of the
    // encoded bytes. The offset 9728 is the first sector boundary after the table: 300 entries of
    // 4 bytes fill 3 sectors, and 8192 + 1536 = 9728.
    std::vector<uint8_t> locator = EncodeParentLocator(fields, 9728);
    ASSERT_FALSE(locator.empty());
    auto raw = EncodeVhdDynamicHeader(fields);
    DynamicHeaderFields back = DecodeDynamicHeaderFields(raw);
    EXPECT_EQ(back.header.cookie, fields.header.cookie);
    EXPECT_EQ(back.header.tableOffset, 8192u);
    EXPECT_EQ(back.header.maxTableEntries, 300u);
    EXPECT_EQ(back.header.blockSize, 1u << 20);
    EXPECT_EQ(back.header.parentUniqueId, fields.header.parentUniqueId);
    EXPECT_EQ(back.parentTimeStamp, 0x12345678u);
    EXPECT_EQ(back.parentName, u"VHD001.vhd");
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(back.locators[i].platformCode, fields.locators[i].platformCode) << i;
        EXPECT_EQ(back.locators[i].dataSpace, fields.locators[i].dataSpace) << i;
        EXPECT_EQ(back.locators[i].dataLength, fields.locators[i].dataLength) << i;
        EXPECT_EQ(back.locators[i].dataOffset, fields.locators[i].dataOffset) << i;
    }
    // Encoding the decoded fields again must give the same bytes, which also covers fields not
    // compared one by one above, such as dataOffset and headerVersion.
    EXPECT_EQ(EncodeVhdDynamicHeader(back), raw);
}

// Byte 85 of the footer marks a hidden VHD. The checksum may count that byte or treat it as 0, and
// both forms must load with the flag kept.
TEST(HiddenFlag, FooterByte85AndTheOldChecksumQuirk) {
    struct Case {
        const char* what;
        uint8_t byte85;
        bool checksumWithByte;  // the checksum counts byte 85 (else: as if it were 0)
        bool valid;
        uint8_t hidden;
    } cases[] = {
        {"not hidden", 0, true, true, 0},
        {"hidden, checksum redone", 1, true, true, 1},
        {"hidden, checksum of the unhidden footer", 1, false, true, 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> image = SmallDynamic();
        // The order matters: the byte is set to what the checksum should count, the checksum is
        // taken, and only then is the final value stored. In the third case the sum is taken over
        // 0 and the byte then becomes 1.
        image[85] = c.checksumWithByte ? c.byte85 : 0;
        FixFooterChecksum(image);
        image[85] = c.byte85;
        MemoryDrive drive(OnDisk(image));
        VhdLocation out;
        EXPECT_EQ(LoadDynamicVhd(&drive, ImageMap::Contiguous(kAt), out), c.valid) << c.what;
        EXPECT_EQ(out.footer.hidden, c.hidden) << c.what;
    }
    // A checksum that holds neither way is still refused.
    std::vector<uint8_t> image = SmallDynamic();
    image[85] = 1;
    // Byte 100 goes from 0 to 1, so the sum is off by 2 when byte 85 is counted and by 1 when it
    // is taken as 0; neither reading matches the stored checksum.
    image[100] ^= 1;
    MemoryDrive drive(OnDisk(image));
    VhdLocation out;
    EXPECT_FALSE(LoadDynamicVhd(&drive, ImageMap::Contiguous(kAt), out));
}

TEST(ReadVhdPartitions, TheBootSignatureIsRequiredAndEntriesAreClippedToTheDisk) {
    // A 1 MiB disk (2048 sectors) whose first sector is random bytes, then the
    // same with a boot signature: four entries, one running far past the end.
    std::vector<uint8_t> first(512);
    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so the bytes look random but are the same
    // on every run.
    for (auto& b : first) b = uint8_t((state = state * 1103515245 + 12345) >> 16);
    // The boot signature needs 0x55 at byte 510; setting another value there rules out a signature
    // by chance.
    first[510] = 0x12;
    // Builds an image around the given first sector, loads it as a chain of one and returns the
    // partitions found. A missing boot signature is not an error: the call still returns 0, with
    // no partitions.
    auto partitionsOf = [](const std::vector<uint8_t>& sector0) {
        VhdImageSpec spec;
        spec.virtualSize = 1 << 20;
        VhdBuilder b(spec);
        b.WriteSectors(0, sector0);
        MemoryDrive drive(OnDisk(b.Build()));
        VhdLocation image;
        EXPECT_TRUE(LoadDynamicVhd(&drive, ImageMap::Contiguous(kAt), image));
        VhdInfo record;
        EXPECT_EQ(ReadVhdPartitions(&drive, VhdChain{{image}}, record), 0);
        return record;
    };
    EXPECT_EQ(partitionsOf(first).partitionCount, 0);

    std::vector<uint8_t> mbr(512, 0);
    // Fills a slot of the partition table, which starts at byte 446 with 16 bytes per slot,
    // numbers in little endian. For slot 1 the type goes to byte 466, the start to 470 and the
    // count to 474.
    auto entry = [&](int i, uint8_t type, uint32_t start, uint32_t count) {
        mbr[446 + 16 * i + 4] = type;
        WriteLe(mbr, 446 + 16 * i + 8, 4, start);
        WriteLe(mbr, 446 + 16 * i + 12, 4, count);
    };
    entry(0, 0x83, 100, 500);          // inside
    entry(1, 0x07, 1000, 0xE0000000);  // 1.8 TB in a 1 MiB disk
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    VhdInfo record = partitionsOf(mbr);
    // The two slots left at zero are not counted.
    ASSERT_EQ(record.partitionCount, 2);
    EXPECT_EQ(record.partitions[0].sectorCount, 500u);
    // statedSectorCount stays 0 when the entry fits (100 + 500 = 600 of 2048 sectors); it is
    // filled only when the size was cut.
    EXPECT_FALSE(record.partitions[0].statedSectorCount);
    // The entry is cut at the end of the disk, leaving 1048 sectors, and the size it claimed is
    // kept beside it.
    EXPECT_EQ(record.partitions[1].sectorCount, 2048u - 1000);
    EXPECT_EQ(record.partitions[1].statedSectorCount, 0xE0000000u);
}

TEST(LoadVhdImage, ANeverWrittenImageIsAnImageWhereItIsNamedOne) {
    VhdImageSpec spec;
    spec.virtualSize = 4 << 20;
    MemoryDrive drive(OnDisk(VhdBuilder(spec).Build()));  // no block allocated
    VhdLocation image;
    // The last argument decides whether an image without any allocated block is accepted. With
    // true it loads; with false it is reported as no VHD, the same answer ValidateDynamicVhd
    // gives.
    EXPECT_EQ(LoadVhdImage(&drive, ImageMap::Contiguous(kAt), image, true).outcome, VhdLoad::kLoaded);
    EXPECT_EQ(LoadVhdImage(&drive, ImageMap::Contiguous(kAt), image, false).outcome, VhdLoad::kNotVhd);
    EXPECT_FALSE(ValidateDynamicVhd(&drive, ImageMap::Contiguous(kAt)));  // the full scan's rule stays
}

// The batmap's sizes as the host's library computes them: the map holds a bit per
// table entry; the checksum covers whole sectors of the size in 2 MiB blocks (at
// least one), which for a size just past a multiple of 8 GiB reaches past the bits.
TEST(VhdBatmap, SizesAsTheHostComputesThem) {
    // The map follows the table entries and the checksum follows the disk size. In the third case
    // 2 TiB / 2 MiB = 1048576 bits = 131072 bytes for both. In the last, 4104 bits need 513 bytes,
    // which rounds up to 2 sectors or 1024 bytes.
    struct Case {
        uint32_t entries;
        uint64_t size;
        uint32_t mapSectors;
        uint64_t checksumBytes;
    } cases[] = {
        {4, 8ull << 20, 1, 512},
        {1048576, 8ull << 20, 256, 512},
        {1048576, 2ull << 40, 256, 131072},
        {4096, 8ull << 30, 1, 512},
        {4104, (8ull << 30) + (16ull << 20), 2, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(BatmapMapSectors(c.entries, c.size), c.mapSectors);
        EXPECT_EQ(BatmapChecksumBytes(c.size), c.checksumBytes);
    }
    VhdFooter footer;
    footer.diskType = kDiskTypeDifferencing;
    std::memcpy(footer.creatorApplication.data(), "tap\0", 4);
    // Version 0x00000001 rules a batmap out, 0x00010001 allows one without promising it, and from
    // 0x00010002 on it is promised.
    for (auto [version, promises, may] : {std::tuple{0x00000001u, false, false}, std::tuple{0x00010001u, false, true},
                                          std::tuple{0x00010002u, true, true}, std::tuple{0x00010003u, true, true}}) {
        footer.creatorVersion = version;
        EXPECT_EQ(FooterPromisesBatmap(footer), promises) << version;
        EXPECT_EQ(FooterMayCarryBatmap(footer), may) << version;
    }
    // creatorVersion still holds 0x00010003 from the loop, so the refusal comes from the creator
    // name alone.
    std::memcpy(footer.creatorApplication.data(), "qemu", 4);
    EXPECT_FALSE(FooterMayCarryBatmap(footer));
}
