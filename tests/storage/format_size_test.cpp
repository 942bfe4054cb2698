/*
 * Checks how sector counts become size text, how display names are cut, when two drives count as
 * the same, and how VHD records are sorted and fetched. The tests share no state and build their
 * values in memory, so they need no drive or image file.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "storage/format_size.h"
#include "storage/records.h"

using namespace corvanta;

TEST(FormatSize, UnitsAndThresholds) {
    struct Case {
        uint64_t sectors;
        const char* shown;
    } cases[] = {
        {0, "0.00 Bytes"},
        {1, "512.00 Bytes"},
        {2, "1.00 KBs"},
        {2047, "1023.50 KBs"},
        {2048, "1.00 MBs"},
        {2097152, "1.00 GBs"},
        {(uint64_t(1) << 31) - 1, "1024.00 GBs"},
        {uint64_t(1) << 31, "1.00 TBs"},
        {976773168, "465.76 GBs"},
        {204800000, "97.66 GBs"},
        {uint64_t(1) << 41, "1.00 PBs"},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeString(c.sectors), c.shown) << c.sectors;
    // One sector short of 1 TB is about 1023.9999995 GB: the unit follows the unrounded value, and
    // only the two-decimal text shows 1024.00.
    EXPECT_LT(FormatSize((uint64_t(1) << 31) - 1).value, 1024.0);
    // A drive whose length cannot be queried (all ones) lands in the top tier.
    EXPECT_STREQ(FormatSize(UINT64_MAX).unit, "PBs");
}

TEST(DisplayName, CutAtTwentyBytes) {
    EXPECT_EQ(FormatDisplayName("Hard Drive %02lld", 3), "Hard Drive 03");
    // Ten characters of prefix and 13 digits would make 23; 19 remain.
    EXPECT_EQ(FormatDisplayName("Partition %03lld", 1234567890123LL).size(), 19u);
}

TEST(DriveIdentity, NeedsBothGuidHalvesNonZero) {
    HardDriveInfo a, b;
    EXPECT_FALSE(SameDrive(a, b));  // all zero
    // Byte 0 lies in the first half, byte 15 in the second.
    a.diskGuid[0] = b.diskGuid[0] = 1;
    EXPECT_FALSE(SameDrive(a, b));  // second half zero
    a.diskGuid[15] = b.diskGuid[15] = 2;
    EXPECT_TRUE(SameDrive(a, b));
    b.diskGuid[7] = 9;
    EXPECT_FALSE(SameDrive(a, b));
}

TEST(VhdList, SortsUnsignedAndKeepsSingle) {
    VhdList list;
    auto add = [&](uint64_t first) {
        auto r = std::make_unique<VhdInfo>();
        r->firstSector = first;
        list.Append(std::move(r));
    };
    add(uint64_t(1) << 63 | 5);
    list.Sort();
    EXPECT_EQ(list.Get(0)->firstSector, uint64_t(1) << 63 | 5);
    add(7);
    add(uint64_t(1) << 63);
    // Compared as signed numbers, both values with bit 63 set would be negative and sort before 7.
    list.Sort();
    EXPECT_EQ(list.Get(0)->firstSector, 7u);
    EXPECT_EQ(list.Get(1)->firstSector, uint64_t(1) << 63);
    EXPECT_EQ(list.Get(3), nullptr);
    EXPECT_EQ(list.Get(-1), nullptr);
}
