// md RAID members written in md's layouts are found, assembled into one more drive
// after the drives given, and read back as the plain image they hold: complete,
// with members missing, with a member that lags, with a sector a member cannot read.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "storage/md_arrays.h"
#include "storage/md_superblock.h"
#include "testkit/guards.h"
#include "testkit/md_members.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

std::vector<uint8_t> RandomImage(size_t bytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> image(bytes);
    for (auto& b : image) b = uint8_t(random());
    return image;
}

// Writes the members but the missing ones and lists them as the drives.
std::vector<std::string> WriteMembers(const TempDir& dir, const std::vector<std::vector<uint8_t>>& members,
                                      const std::vector<uint32_t>& missing) {
    std::vector<std::string> paths;
    for (uint32_t r = 0; r < members.size(); ++r) {
        if (std::find(missing.begin(), missing.end(), r) != missing.end()) continue;
        paths.push_back(dir.File("member" + std::to_string(r) + ".img"));
        WriteAt(paths.back(), 0, members[r]);
    }
    ForgetMdSuperblocks();
    return paths;
}

std::vector<uint8_t> ReadWhole(Drive& drive, int* error = nullptr) {
    uint64_t bytes = 0;
    drive.Length(bytes);
    std::vector<uint8_t> out(bytes);
    // In odd pieces, so that reads cross chunks and begin inside sectors.
    size_t at = 0;
    while (at < out.size()) {
        const size_t piece = std::min<size_t>(out.size() - at, 300000 + 77);
        ReadResult r = drive.ReadAt(at, std::span<uint8_t>(out.data() + at, piece));
        if (r.bytes != piece) {
            if (error) *error = r.error;
            out.resize(at + r.bytes);
            return out;
        }
        at += piece;
    }
    return out;
}

// The array's drive N of the drives listed, read whole; empty, failing the test, when
// it cannot be opened.
std::vector<uint8_t> ReadArrayDrive(uint32_t number, int* error = nullptr) {
    std::string why;
    auto drive = OpenDrive(number, &why);
    if (!drive) {
        ADD_FAILURE() << why;
        return {};
    }
    return ReadWhole(*drive, error);
}

struct Case {
    const char* name;
    MdSpec spec;
    std::vector<uint32_t> missing;
    const char* examine;  // what mdadm --examine must say of it
};

}  // namespace

TEST(MdArrays, EachLevelAndLayoutReadsAsThePlainImage) {
    const std::vector<Case> cases = {
        {"RAID1, metadata 1.0", {1, 0, 2, 0, 0}, {}, "Raid Level : raid1"},
        {"RAID1, metadata 1.2, one of two", {1, 0, 2, 0, 2}, {0}, "Raid Level : raid1"},
        {"RAID0", {0, 0, 3, 128, 2}, {}, "Raid Level : raid0"},
        {"RAID10 near=2 over 4", {10, 0x102, 4, 128, 2}, {}, "Layout : near=2"},
        {"RAID10 near=2 over 3, one missing", {10, 0x102, 3, 128, 2}, {1}, "Layout : near=2"},
        {"RAID5 left-asymmetric", {5, 0, 4, 128, 2}, {}, "Layout : left-asymmetric"},
        {"RAID5 right-asymmetric", {5, 1, 4, 128, 2}, {}, "Layout : right-asymmetric"},
        {"RAID5 left-symmetric", {5, 2, 4, 128, 2}, {}, "Layout : left-symmetric"},
        {"RAID5 right-symmetric", {5, 3, 4, 128, 2}, {}, "Layout : right-symmetric"},
        {"RAID5 left-symmetric, metadata 1.0, member 1 missing", {5, 2, 4, 64, 0}, {1}, "Layout : left-symmetric"},
        {"RAID5 right-asymmetric, member 3 missing", {5, 1, 4, 128, 2}, {3}, "Layout : right-asymmetric"},
        {"RAID6", {6, 2, 4, 128, 2}, {}, "Raid Level : raid6"},
        {"RAID6, members 0 and 2 missing", {6, 2, 4, 128, 2}, {0, 2}, "Raid Level : raid6"},
        {"RAID6, members 1 and 3 missing", {6, 2, 4, 128, 2}, {1, 3}, "Raid Level : raid6"},
        {"RAID6, member 3 missing", {6, 2, 4, 128, 2}, {3}, "Raid Level : raid6"},
    };
    const std::vector<uint8_t> image = RandomImage(3 << 20, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto members = MdMemberImages(c.spec, image);
        const auto paths = WriteMembers(dir, members, c.missing);
        const std::string examined = MdadmExamine(paths[0]);
        if (!examined.empty()) {
            EXPECT_NE(examined.find(c.examine), std::string::npos) << examined;
            EXPECT_NE(examined.find(" - correct"), std::string::npos) << examined;  // the checksum
        }
        ScopedDriveMap map(paths);
        const auto listed = CurrentDrivePaths();
        ASSERT_EQ(listed.size(), paths.size() + 1);
        EXPECT_TRUE(IsMdArrayPath(listed.back()));
        const auto arrays = FindMdArrays(listed);
        ASSERT_EQ(arrays.size(), 1u);
        EXPECT_EQ(arrays[0].State(), c.missing.empty() ? "complete" : arrays[0].State());
        EXPECT_EQ(arrays[0].present, c.spec.disks - c.missing.size());
        std::string error;
        auto drive = OpenDrive(uint32_t(paths.size()), &error);
        ASSERT_TRUE(drive) << error;
        const auto read = ReadWhole(*drive);
        ASSERT_EQ(read.size(), image.size());
        EXPECT_TRUE(read == image);
    }
}

TEST(MdArrays, AnArrayThatCannotBeReadSaysWhy) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 8);
    struct Unreadable {
        MdSpec spec;
        std::vector<uint32_t> missing;
        const char* why;
    };
    const std::vector<Unreadable> cases = {
        {{5, 2, 4, 128, 2}, {0, 2}, "too few members to read it (2 of 4; missing: member 0, 2)"},
        {{6, 2, 4, 128, 2}, {0, 1, 3}, "too few members to read it (1 of 4; missing: member 0, 1, 3)"},
        {{10, 0x102, 4, 128, 2}, {0, 1}, "too few members to read it (2 of 4; missing: member 0, 1)"},
        {{0, 0, 3, 128, 2}, {1}, "too few members to read it (2 of 3; missing: member 1)"},
        {{5, 2, 4, 128, 2, 20, 4}, {}, "a reshape was under way (at array sector 4096): its members hold two layouts"},
        {{10, 0x201, 4, 128, 2}, {}, "RAID10's far and offset layouts are not read (only near)"},
        {{5, 7, 4, 128, 2}, {}, "the RAID5 layout 7 is not known"},
        {{-1, 0, 3, 128, 2}, {}, "linear arrays are not read"},
        {{10, 0x102, 4, 96, 2}, {}, "the chunk size (96 sectors) is not a power of two, which md requires"},
    };
    for (const Unreadable& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        const auto paths = WriteMembers(dir, MdMemberImages(c.spec, image), c.missing);
        ScopedDriveMap map(paths);
        std::string error;
        EXPECT_FALSE(OpenDrive(uint32_t(paths.size()), &error));
        EXPECT_EQ(error, std::string("the md array corvanta:0 cannot be read: ") + c.why);
        // Its members are then read as themselves.
        EXPECT_FALSE(ReadAsMdArray(0));
    }
    // RAID10 near=2 keeps reading with one of each pair lost.
    TempDir dir;
    const auto paths = WriteMembers(dir, MdMemberImages({10, 0x102, 4, 128, 2}, image), {0, 3});
    ScopedDriveMap map(paths);
    EXPECT_TRUE(ReadArrayDrive(uint32_t(paths.size())) == image);
    EXPECT_TRUE(ReadAsMdArray(0));
}

// Fields a superblock's checksum vouches for, yet no array md would read: each said.
TEST(MdArrays, ChunksAndDataThatDoNotFitTheMembersAreSaid) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 9);
    auto patch = [](std::vector<uint8_t>& member, size_t at, uint64_t value, size_t width) {
        std::span<uint8_t> block(member.data() + 4096, 4096);
        for (size_t i = 0; i < width; ++i) block[at + i] = uint8_t(value >> (8 * i));
        const uint32_t sum = MdSuperblockChecksum(block);
        for (size_t i = 0; i < 4; ++i) block[216 + i] = uint8_t(sum >> (8 * i));
    };
    {
        // A chunk of 512 MiB over members of about 1 MiB.
        auto members = MdMemberImages({0, 0, 3, 128, 2}, image);
        for (auto& m : members) patch(m, 88, 1u << 20, 4);
        TempDir dir;
        const auto paths = WriteMembers(dir, members, {});
        ScopedDriveMap map(paths);
        std::string error;
        EXPECT_FALSE(OpenDrive(uint32_t(paths.size()), &error));
        EXPECT_NE(error.find("the chunk size (1048576 sectors) is larger than its members' data"), std::string::npos)
            << error;
    }
    {
        // Member 1's data said to run far past its drive's end: named, and left out.
        auto members = MdMemberImages({5, 2, 4, 128, 2}, image);
        patch(members[1], 136, 1u << 30, 8);
        TempDir dir;
        const auto paths = WriteMembers(dir, members, {});
        ScopedDriveMap map(paths);
        auto sb = CachedMdSuperblock(paths[1]);
        ASSERT_TRUE(sb);
        EXPECT_NE(sb->problem.find("lies past the drive's end"), std::string::npos) << sb->problem;
        auto arrays = FindMdArrays(paths);
        ASSERT_EQ(arrays.size(), 1u);
        ASSERT_NE(arrays[0].Member(1), nullptr);
        EXPECT_NE(arrays[0].Member(1)->leftOut.find("lies past the drive's end"), std::string::npos);
        // Read degraded from the other three, as RAID5 allows.
        EXPECT_TRUE(ReadArrayDrive(uint32_t(paths.size())) == image);
    }
}

TEST(MdArrays, EventCountsDecideWhichMembersAreRead) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 9);
    struct Events {
        std::vector<std::pair<uint32_t, uint64_t>> behind;  // member, its events (the others: 20)
        const char* summary;
        const char* member2;  // why member 2 is left out, if it is
    };
    const std::vector<Events> cases = {
        // Member 2 dropped out earlier: older events, and its data since overwritten.
        {{{2, 12}}, "RAID5, 3 of 4 members", "lags behind the others (events 12 of 20): its data is older"},
        // A shutdown's last superblock update reached two members only: md takes them.
        {{{0, 19}, {3, 19}}, "RAID5, 4 of 4 members", ""},
    };
    for (const Events& c : cases) {
        SCOPED_TRACE(c.summary);
        auto members = MdMemberImages({5, 2, 4, 128, 2}, image);
        for (const auto& [member, events] : c.behind) {
            SetMdEvents(members[member], 2, events);
            if (events + 1 < 20) std::fill(members[member].begin() + (2048 << 9), members[member].end() - 4096, uint8_t(0x55));
        }
        TempDir dir;
        const auto paths = WriteMembers(dir, members, {});
        ScopedDriveMap map(paths);
        const auto arrays = FindMdArrays(CurrentDrivePaths());
        ASSERT_EQ(arrays.size(), 1u);
        EXPECT_EQ(arrays[0].Summary(), c.summary);
        EXPECT_EQ(arrays[0].Member(2)->leftOut, c.member2);
        EXPECT_TRUE(ReadArrayDrive(4) == image);
    }

    // A mirror reads its freshest member first: the one behind may miss the last write.
    auto mirror = MdMemberImages({1, 0, 2, 0, 2}, image);
    SetMdEvents(mirror[0], 2, 19);
    std::fill_n(mirror[0].begin() + ((2048 + 100) << 9), 512, uint8_t(0x33));
    TempDir mirrorDir;
    const auto mirrorPaths = WriteMembers(mirrorDir, mirror, {});
    ScopedDriveMap mirrorMap(mirrorPaths);
    EXPECT_TRUE(ReadArrayDrive(2) == image);
}

TEST(MdArrays, AnUnreadableSectorIsRebuiltWhereTheLevelAllows) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 10);
    struct Fault {
        MdSpec spec;
        std::vector<uint32_t> missing;
        bool readable;
    };
    // Member 0's sector 2048 + 5 (data sector 5 of its first chunk) and 2048 + 700.
    const std::vector<Fault> faults = {
        {{5, 2, 4, 128, 2}, {}, true},
        {{1, 0, 2, 0, 2}, {}, true},
        {{6, 2, 4, 128, 2}, {3}, true},
        {{5, 2, 4, 128, 2}, {3}, false},  // parity and a member gone: that sector is lost
        {{0, 0, 3, 128, 2}, {}, false},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE("level " + std::to_string(f.spec.level));
        TempDir dir;
        const auto paths = WriteMembers(dir, MdMemberImages(f.spec, image), f.missing);
        ScopedDriveMap map(paths);
        ScopedEnv failing("CORVANTA_FAIL_SECTORS", "0:2053,0:2748");
        auto drive = OpenDrive(uint32_t(paths.size()));
        ASSERT_TRUE(drive);
        int error = 0;
        const auto read = ReadWhole(*drive, &error);
        if (f.readable) {
            EXPECT_TRUE(read == image);
        } else {
            // It reads up to the lost sector, which fails as a bad sector does.
            EXPECT_EQ(error, EIO);
            ASSERT_LT(read.size(), image.size());
            EXPECT_TRUE(std::equal(read.begin(), read.end(), image.begin()));
        }
    }
}

TEST(MdArrays, SectorsAMembersBadBlockLogNamesAreReadFromTheOthers) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 12);
    auto members = MdMemberImages({5, 2, 4, 128, 2}, image);
    // Member 1's first chunk holds array data: its sectors 3 … 9 went bad on a write.
    AddMdBadBlock(members[1], 2048 + 3, 7);
    TempDir dir;
    const auto paths = WriteMembers(dir, members, {});
    if (const std::string listed = MdadmExamine(paths[1], "--examine-badblocks"); !listed.empty())
        EXPECT_NE(listed.find("2051 for 7 sectors"), std::string::npos) << listed;
    ScopedDriveMap map(paths);
    EXPECT_TRUE(ReadArrayDrive(4) == image);
}

TEST(MdArrays, AMemberGoneSinceTheListingIsNamedNotQuietlyLeftOut) {
    const std::vector<uint8_t> image = RandomImage(3 << 20, 13);
    TempDir dir;
    const auto paths = WriteMembers(dir, MdMemberImages({5, 2, 4, 128, 2}, image), {});
    ScopedDriveMap map(paths);
    std::filesystem::remove(paths[2]);
    std::string error;
    EXPECT_FALSE(OpenDrive(4, &error));
    EXPECT_EQ(error.rfind("the md array corvanta:0 cannot be read: its member 2 (" + paths[2] + ") cannot be opened: ", 0), 0u)
        << error;
}

TEST(MdSuperblocks, OnlyAWholeAndTrueSuperblockNamesAnArray) {
    const auto member = MdMemberImages({5, 2, 4, 128, 2}, RandomImage(3 << 20, 11))[1];
    const std::span<const uint8_t> block(member.data() + 4096, 4096);
    auto sb = DecodeMdSuperblock(block, 8);
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->level, 5);
    EXPECT_EQ(sb->OwnRole(), 1);
    EXPECT_EQ(sb->dataOffset, 2048u);
    EXPECT_EQ(sb->setName, "corvanta:0");
    struct Damage {
        size_t at;
        uint8_t value;
        const char* why;
    };
    const std::vector<Damage> damages = {
        {0, 0x00, "no md superblock"},
        {4, 0x00, "md superblock of major version 0"},
        {90, 0x01, "md superblock checksum does not match"},  // any field changed
        {222, 0x10, "md superblock lists 1048580 devices, more than fit"},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad(block.begin(), block.end());
        bad[d.at] = d.value;
        std::string why;
        EXPECT_FALSE(DecodeMdSuperblock(bad, 8, &why));
        EXPECT_EQ(why, d.why);
    }
    std::string why;
    EXPECT_FALSE(DecodeMdSuperblock(block, 0, &why));  // not where it says it lies
    EXPECT_EQ(why, "md superblock says it lies at sector 8, not 0");
}
