// GNU ddrescue mapfiles as ddrescue writes them, and a drive read through one.

#include <gtest/gtest.h>

#include <cstring>

#include "storage/drive.h"
#include "storage/map_drive.h"
#include "storage/rescue_map.h"
#include "testkit/tools.h"

#include <fstream>
#include <sstream>

using namespace corvanta;

namespace {

// As ddrescue 1.27 writes it: comments, the status line, then the blocks.
const char* kWritten =
    "# Mapfile. Created by GNU ddrescue version 1.27\n"
    "# Command line: ddrescue -n /dev/sdb image.img image.map\n"
    "# Start time:   2026-12-18 02:00:00\n"
    "# Current time: 2026-12-18 02:01:00\n"
    "# Finished\n"
    "# current_pos  current_status  current_pass\n"
    "0x00100000     +               1\n"
    "#      pos        size  status\n"
    "0x00000000  0x00100000  +\n"
    "0x00100000  0x00000200  -\n"
    "0x00100200  0x00000100  *\n"    // half a sector
    "0x00100300  0x000FFD00  +\n"
    "0x00200000  0x00000400  /\n"
    "0x00200400  0x001FFC00  ?\n"
    "0x00400000  0x00400000  +\n";

TEST(RescueMap, ReadsWhatDdrescueWritesSectorBySector) {
    std::string error;
    std::vector<std::string> notes;
    auto map = RescueMap::Parse(kWritten, error, &notes);
    ASSERT_TRUE(map) << error;
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(map->End(), 0x800000u);
    EXPECT_EQ(map->RescuedBytes(), 0x100000u + 0xFFD00u + 0x400000u);
    // Sector 2048 is bad, 2049 half non-trimmed: both unreadable; 2050 on reads.
    ASSERT_EQ(map->Unrescued().size(), 2u);
    EXPECT_EQ(map->Unrescued()[0].firstSector, 2048u);
    EXPECT_EQ(map->Unrescued()[0].sectorCount, 2u);
    EXPECT_EQ(map->Unrescued()[1].firstSector, 4096u);
    EXPECT_EQ(map->Unrescued()[1].sectorCount, 4096u);
    EXPECT_TRUE(map->Readable(2047));
    EXPECT_FALSE(map->Readable(2049));
    EXPECT_TRUE(map->Readable(2050));
    bool readable = false;
    EXPECT_EQ(map->RunFrom(2050, readable), 4096u - 2050);
    EXPECT_TRUE(readable);
    EXPECT_EQ(map->RunFrom(4096, readable), 4096u);
    EXPECT_FALSE(readable);
    EXPECT_FALSE(map->Readable(0x800000 / 512));  // past the map: never tried
}

TEST(RescueMap, MalformedMapsAreRefusedByLineAndOddOnesSaid) {
    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"# only comments\n", "no status line"},
        {"0 +\n0 0x200 x\n", "line 2: a block must be"},
        {"0 +\n0 0x200\n", "line 2: a block must be"},
        {"0 +\n0x 0x200 +\n", "line 2: a block must be"},
        {"0 +\n-1 0x200 +\n", "line 2: a block must be"},
        {"0 +\n0xFFFFFFFFFFFFFF00 0x200 +\n", "line 2: the block runs past"},
        {"zero +\n", "line 1: the status line"},
    };
    for (const Case& c : bad) {
        std::string error;
        EXPECT_FALSE(RescueMap::Parse(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
    }
    std::string error;
    std::vector<std::string> notes;
    auto odd = RescueMap::Parse("0 +\n0 0x400 +\n0x200 0x400 +\n0x800 0x200 +\n", error, &notes);
    ASSERT_TRUE(odd) << error;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[0].find("line 3: the block overlaps"), std::string::npos);
    EXPECT_NE(notes[1].find("line 4: the block leaves a gap"), std::string::npos);
    EXPECT_FALSE(odd->Readable(3));  // the gap was never tried
    EXPECT_TRUE(odd->Readable(4));
}

// ddrescue's own test mapfiles: a sector reads exactly when ddrescuelog lists it as
// finished. Its domain maps (without non-tried blocks, and also unordered and
// overlapping) say what the ordered map they came from says.
TEST(RescueMap, DdrescuesOwnMapfilesReadAsDdrescuelogListsThem) {
    const std::pair<const char*, const char*> maps[] = {
        {"mapfile1", "mapfile1"}, {"mapfile2", "mapfile2"}, {"mapfile2i", "mapfile2"}, {"mapfile2ui", "mapfile2"},
        {"mapfile3", "mapfile3"}, {"mapfile4", "mapfile4"}, {"mapfile5", "mapfile5"}, {"mapfile6", "mapfile6"},
        {"mapfile6j", "mapfile6j"}, {"mapfile_blank", "mapfile_blank"},
    };
    for (const auto& [name, oracle] : maps) {
        SCOPED_TRACE(name);
        std::ifstream in(testkit::Fixture(std::string("external/ddrescue/") + name));
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto map = RescueMap::Parse(text.str(), error);
        ASSERT_TRUE(map) << error;
        EXPECT_EQ(map->End(), 72776u);
        auto listed = testkit::RunCommand(
            {"ddrescuelog", "-b512", "-l+", testkit::Fixture(std::string("external/ddrescue/") + oracle)});
        ASSERT_EQ(listed.status, 0) << listed.err;
        std::string expected, got;
        std::istringstream lines(listed.out);
        // The last 72 bytes end the file ddrescue read; to a map alone they are a
        // sector whose tail was never tried, so whole sectors are compared.
        for (std::string line; std::getline(lines, line) && std::stoull(line) < 72776 / 512;) expected += line + " ";
        for (uint64_t s = 0; s < 72776 / 512; ++s)
            if (map->Readable(s)) got += std::to_string(s) + " ";
        EXPECT_EQ(got, expected);
    }
}

TEST(MapDrive, UnrescuedSectorsFailWhateverTheImageHolds) {
    auto bytes = std::make_shared<std::vector<uint8_t>>(0x800000, uint8_t(0x5A));
    std::string error;
    auto map = RescueMap::Parse(kWritten, error);
    ASSERT_TRUE(map);
    MapDrive drive(std::make_unique<MemoryDrive>(bytes), std::make_shared<const RescueMap>(*map));
    std::vector<uint8_t> out(1 << 20);
    // A read that reaches the bad sector stops at it.
    ReadResult r = drive.ReadAt(2040 * 512, out);
    EXPECT_EQ(r.bytes, 8u * 512);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(drive.ReadAt(2048 * 512, std::span(out).first(512)).bytes, 0u);
    r = drive.ReadAt(2050 * 512, std::span(out).first(512));
    EXPECT_EQ(r.bytes, 512u);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(out[0], 0x5A);
}

}  // namespace
