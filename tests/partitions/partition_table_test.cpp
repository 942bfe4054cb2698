/*
 * Checks how partition tables are read, first from images that sgdisk and sfdisk write, then from
 * sectors set byte by byte for the shapes those tools would not produce. Each test reads a drive
 * into a HardDriveInfo and compares its entries. A partitionCount of -1 means that no usable table
 * was found, and 128 is the most entries a table can give. Sectors are 512 bytes throughout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "partitions/partition_table.h"
#include "partitions/partition_types.h"
#include "storage/bytes.h"
#include "storage/drive.h"
#include "storage/drive_access.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

HardDriveInfo ReadTable(Drive* drive) {
    HardDriveInfo record;
    ReadPartitionTable(drive, record);
    return record;
}

// EXPECT is used because gtest's ASSERT macros can only return from a function without a return
// value.
HardDriveInfo ReadTableOfFile(const std::string& path) {
    auto drive = FileDrive::Open(path, nullptr);
    EXPECT_TRUE(drive);
    return ReadTable(drive.get());
}

void SetEntry(std::vector<uint8_t>& disk, uint64_t sector, int index, uint8_t boot, uint8_t type, uint32_t first,
              uint32_t count) {
    // The four table entries start at byte 446 of the sector and take 16 bytes each. Entry 1 of
    // sector 100 is therefore at 51200 + 446 + 16 = 51662. The cylinder, head and sector fields
    // are left as they were.
    size_t at = sector * 512 + 446 + 16 * size_t(index);
    disk[at] = boot;
    disk[at + 4] = type;
    WriteLe(disk, at + 8, 4, first);
    WriteLe(disk, at + 12, 4, count);
}

// The usual order is 55 then AA in the last two bytes; swapped writes them the other way round.
void Sign(std::vector<uint8_t>& disk, uint64_t sector, bool swapped = false) {
    disk[sector * 512 + 510] = swapped ? 0xAA : 0x55;
    disk[sector * 512 + 511] = swapped ? 0x55 : 0xAA;
}

}  // namespace

TEST(PartitionTable, GptWrittenBySgdisk) {
    TempDir dir;
    std::string image = dir.File("gpt.img");
    MakeSparseFile(image, 64 << 20);
    // A start of 0 lets sgdisk take the next free aligned sector. 8 MiB is 16384 sectors, so the
    // second partition starts at 18432, which is already aligned and leaves no gap.
    MustRun({"sgdisk", "-n", "1:2048:+8M", "-t", "1:8300", "-n", "2:0:+16M", "-t", "2:8e00", "-n", "3:0:+4M", "-t",
             "3:ef00", image});
    HardDriveInfo d = ReadTableOfFile(image);
    ASSERT_EQ(d.partitionCount, 3);
    EXPECT_EQ(d.partitions[0].name, "GUID Partition 000");
    EXPECT_EQ(d.partitions[0].startSector, 2048u);
    EXPECT_EQ(d.partitions[0].sectorCount, 16384u);
    EXPECT_EQ(d.partitions[1].startSector, 2048u + 16384u);
    EXPECT_EQ(d.partitions[1].sectorCount, 32768u);
    EXPECT_EQ(d.partitions[2].name, "GUID Partition 002");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(d.partitions[size_t(i)].isGpt, 1);
        // GPT entries have a type GUID and no type byte, so the byte stays 0 and the type text
        // must come from the GUID.
        EXPECT_EQ(d.partitions[size_t(i)].typeByte, 0);
    }
    EXPECT_STREQ(PartitionTypeText(d.partitions[0]), "Linux files*");
    EXPECT_STREQ(PartitionTypeText(d.partitions[1]), "Linux LVM");
    EXPECT_STREQ(PartitionTypeText(d.partitions[2]), "EFI Sys");
}

TEST(PartitionTable, MbrWithLogicalPartitionsWrittenBySfdisk) {
    TempDir dir;
    std::string image = dir.File("mbr.img");
    MakeSparseFile(image, 64 << 20);
    // The script puts three logical partitions inside an extended one that covers sectors 8192 to
    // 49151, and a primary right behind it.
    MustRun({"sfdisk", "-q", image},
            "label: dos\n"
            "start=2048, size=4096, type=83\n"
            "start=8192, size=40960, type=5\n"
            "start=10240, size=2048, type=8e\n"
            "start=14336, size=4096, type=82\n"
            "start=20480, size=2048, type=7\n"
            "start=49152, size=8192, type=7\n");
    HardDriveInfo d = ReadTableOfFile(image);
    // Six partitions are written but five are expected, because the extended one is only a
    // container and is not listed. Its logical partitions take its place in the order.
    ASSERT_EQ(d.partitionCount, 5);
    struct Expect {
        const char* name;
        uint64_t start, count;
        uint8_t type;
        const char* text;
    } expected[] = {
        {"MBR Partition 000", 2048, 4096, 0x83, "Linux files*"},
        {"MBR Partition 001", 10240, 2048, 0x8E, "Linux LVM"},
        {"MBR Partition 002", 14336, 4096, 0x82, "Linux swap"},
        {"MBR Partition 003", 20480, 2048, 0x07, "NTFS"},
        {"MBR Partition 004", 49152, 8192, 0x07, "NTFS"},  // the primary after the extended one comes last
    };
    for (int i = 0; i < 5; ++i) {
        const PartitionEntry& e = d.partitions[size_t(i)];
        EXPECT_EQ(e.name, expected[i].name);
        EXPECT_EQ(e.startSector, expected[i].start) << i;
        EXPECT_EQ(e.sectorCount, expected[i].count) << i;
        EXPECT_EQ(e.typeByte, expected[i].type) << i;
        EXPECT_STREQ(PartitionTypeText(e), expected[i].text);
        EXPECT_EQ(e.isGpt, 0);
    }
}

// Each case fills a zeroed disk, then gives the expected count and the start of the first
// partition. A signed sector without partitions counts as -1, not 0.
TEST(PartitionTable, HandMadeSectors) {
    struct Case {
        const char* what;
        void (*make)(std::vector<uint8_t>&);
        int count;
        uint64_t firstStart;
    } cases[] = {
        {"signature bytes in the other order",
         [](auto& d) { SetEntry(d, 0, 0, 0x80, 0x07, 2048, 100); Sign(d, 0, true); }, 1, 2048},
        {"no signature", [](auto& d) { SetEntry(d, 0, 0, 0x80, 0x07, 2048, 100); }, -1, 0},
        {"bad first boot flag", [](auto& d) { SetEntry(d, 0, 0, 0x12, 0x07, 2048, 100); Sign(d, 0); }, -1, 0},
        {"empty first entry, partition in the second",
         [](auto& d) { SetEntry(d, 0, 1, 0x00, 0x83, 4096, 100); Sign(d, 0); }, 1, 4096},
        {"no partitions at all", [](auto& d) { Sign(d, 0); }, -1, 0},
        {"two logical partitions with relative starts of 63",
         [](auto& d) {
             // The extended partition starts at E = 100, where the first EBR is. A logical start
             // counts from its own EBR, so the first is 100 + 63 = 163 and the second 200 + 63 =
             // 263. Links count from E instead. Only sector 0 is signed, so the EBRs are followed
             // without a signature.
             SetEntry(d, 0, 0, 0x00, 0x05, 100, 1000);
             SetEntry(d, 100, 0, 0, 0x83, 63, 10);
             SetEntry(d, 100, 1, 0, 0x05, 100, 10);  // next EBR at E + 100
             SetEntry(d, 200, 0, 0, 0x83, 63, 10);
             Sign(d, 0);
         },
         2, 163},
        {"EBR link past the end of the drive",
         [](auto& d) {
             // Type 0x0F marks an extended partition just as 0x05 does.
             SetEntry(d, 0, 0, 0x00, 0x0F, 100, 1000);
             SetEntry(d, 100, 0, 0, 0x83, 63, 10);
             SetEntry(d, 100, 1, 0, 0x05, 100, 10);  // next EBR at 100 + 100 = 200
             SetEntry(d, 200, 0, 0, 0x83, 63, 10);
             // An unreadable link only ends the chain: the two logical partitions found before it
             // are kept.
             SetEntry(d, 200, 1, 0, 0x05, 0xFFFFFFFF, 10);  // far past the drive: unreadable, chain ends
             Sign(d, 0);
         },
         2, 163},
        {"EBR chain that loops ends when the table is full",
         [](auto& d) {
             SetEntry(d, 0, 0, 0x00, 0x05, 100, 1000);
             SetEntry(d, 100, 0, 0, 0x83, 63, 10);
             SetEntry(d, 100, 1, 0, 0x05, 100, 10);  // next EBR at 200
             SetEntry(d, 200, 0, 0, 0x83, 63, 10);
             // Links count from the extended start at 100, so this one leads back to its own
             // sector. Nothing but the limit of 128 entries stops the walk.
             SetEntry(d, 200, 1, 0, 0x05, 100, 10);  // and again 200: a loop
             // The table is full before this primary is reached, so adding it must not push the
             // count past 128.
             SetEntry(d, 0, 1, 0x00, 0x07, 4000, 10);
             Sign(d, 0);
         },
         128, 163},
    };
    for (const auto& c : cases) {
        // The drive has 512 sectors, yet several cases start partitions at 2048 or later. Those
        // are listed all the same, as only the table's own sectors have to be readable.
        std::vector<uint8_t> disk(512 * 512);
        c.make(disk);
        MemoryDrive drive(disk);
        HardDriveInfo d = ReadTable(&drive);
        EXPECT_EQ(d.partitionCount, c.count) << c.what;
        // The first entry means something only when a table was found.
        if (c.count > 0) EXPECT_EQ(d.partitions[0].startSector, c.firstStart) << c.what;
    }
}

TEST(PartitionTable, GptEntriesGarbageAndUnreadable) {
    std::vector<uint8_t> disk(64 * 512);
    // Type 0xEE in the first entry sends the reader to the GPT entries. Sector 1 stays zero here,
    // and the entries are still read from sector 2.
    SetEntry(disk, 0, 0, 0x00, 0xEE, 1, 63);
    Sign(disk, 0);
    // Three entries, then a zero entry.
    for (int i = 0; i < 3; ++i) {
        // Entries are 128 bytes, with the first sector at byte 32 and the last at byte 40. The
        // last is included, so the third entry, 120 to 129, has 10 sectors.
        size_t at = 2 * 512 + 128 * size_t(i);
        WriteLe(disk, at + 32, 8, 100 + 10 * i);
        WriteLe(disk, at + 40, 8, 100 + 10 * i + 9);
    }
    {
        MemoryDrive drive(disk);
        HardDriveInfo d = ReadTable(&drive);
        ASSERT_EQ(d.partitionCount, 3);
        EXPECT_EQ(d.partitions[2].startSector, 120u);
        EXPECT_EQ(d.partitions[2].sectorCount, 10u);
        EXPECT_STREQ(PartitionTypeText(d.partitions[0]), "GPT");  // zero type GUID: unknown GPT type
    }
    {
        // Fourth entry sector unreadable: the whole table is invalid.
        std::vector<uint8_t> full = disk;
        // Sectors 2 to 33 hold four entries each, 128 in all. All must be filled, since a zero
        // entry would end the reading before the sector that fails.
        for (size_t s = 2; s < 34; ++s)
            for (int i = 0; i < 4; ++i) {
                WriteLe(full, s * 512 + 128 * size_t(i) + 32, 8, 1);
                WriteLe(full, s * 512 + 128 * size_t(i) + 40, 8, 2);
            }
        auto faulty = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(full));
        faulty->FailSector(5);
        HardDriveInfo d = ReadTable(faulty.get());
        // The twelve entries in sectors 2 to 4 could be read, but a table with a gap is not shown
        // in part.
        EXPECT_EQ(d.partitionCount, -1);
    }
    {
        // Garbage everywhere: 128 entries at most, no crash; last below first wraps the count.
        std::vector<uint8_t> junk(64 * 512);
        for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
        // The first sector is put back so that the junk is still taken for a GPT disk; without it
        // the signature check would end the test early.
        std::memcpy(junk.data(), disk.data(), 512);
        MemoryDrive drive(junk);
        HardDriveInfo d = ReadTable(&drive);
        EXPECT_EQ(d.partitionCount, 128);
    }
}
