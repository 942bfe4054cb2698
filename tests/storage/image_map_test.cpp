#include <gtest/gtest.h>

#include "storage/image_map.h"

using namespace corvanta;

TEST(ImageMap, RunsInAnyOrderOverlapsKeepTheFirstGiven) {
    ImageMap map({{100, 10, 5000}, {0, 50, 1000}, {40, 20, 9000}, {105, 10, 7000}, {60, 10, ImageRun::kHole}, {7, 0, 1}});
    ASSERT_EQ(map.Runs().size(), 3u);  // {40,20} overlaps {0,50}; {105,10} overlaps {100,10}; the empty run is none
    uint64_t drive = 0;
    EXPECT_TRUE(map.Map(49, drive));
    EXPECT_EQ(drive, 1049u);
    EXPECT_FALSE(map.Map(55, drive));  // in no run
    EXPECT_FALSE(map.Map(65, drive));  // a hole
    EXPECT_EQ(map.RunLength(65), 5u);
    EXPECT_TRUE(map.Map(109, drive));
    EXPECT_EQ(drive, 5009u);
    EXPECT_EQ(map.RunLength(110), 0u);
}

TEST(ImageMap, AFileOfManyPiecesMapsEachPiece) {
    // Every other 4 KiB of a file a hole, given back to front: a million runs.
    constexpr uint64_t kPieces = 1 << 20;
    std::vector<ImageRun> runs;
    for (uint64_t i = kPieces; i-- > 0;) runs.push_back({i * 8, 8, i % 2 ? ImageRun::kHole : 100000 + i * 8});
    ImageMap map(std::move(runs));
    ASSERT_EQ(map.Runs().size(), kPieces);
    uint64_t drive = 0;
    EXPECT_TRUE(map.Map((kPieces - 2) * 8 + 3, drive));
    EXPECT_EQ(drive, 100000 + (kPieces - 2) * 8 + 3);
    EXPECT_FALSE(map.Map((kPieces - 1) * 8, drive));
}
