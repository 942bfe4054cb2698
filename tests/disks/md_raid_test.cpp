// A repository on md RAID: its members given one by one read as the array, whose
// disks export byte for byte as from the plain disk the array holds, complete or
// with a member missing; the members themselves show nothing of their own.

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/disk_builder.h"
#include "testkit/md_members.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

CommandResult Cli(const std::vector<std::string>& drives, std::vector<std::string> args) {
    std::vector<std::string> argv = {Binary("corvanta-cli")};
    for (const auto& d : drives) argv.insert(argv.end(), {"--drive", d});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

struct Case {
    const char* name;
    MdSpec spec;
    std::vector<uint32_t> missing;
    const char* label;
};

}  // namespace

TEST(MdRaidRepository, MembersReadAsTheArrayTheyHold) {
    TempDir dir;
    const std::string plain = dir.File("plain.img");
    LayLvmRepository(plain, "VG_XenStorage-5c6d7e8f-0a1b-4c2d-8e3f-405162738495",
                     {{"MGT", std::vector<uint8_t>(4096, 0)},
                      {"VHD-7a8b9c0d-1e2f-4a3b-8c4d-5e6f70819203", QemuDynamicVhd(dir.path(), 3 << 20, 41)}});
    const fs::path out = dir.File("out");
    fs::create_directories(out / "plain");
    auto reference = Cli({plain}, {"export", "img", "0/0/0", "--to", out / "plain"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto expected = ReadAll(out / "plain" / "VHD000.img");
    ASSERT_EQ(expected.size(), 3u << 20);

    const std::vector<uint8_t> image = ReadAll(plain);
    const std::vector<Case> cases = {
        {"RAID5, complete", {5, 2, 4, 128, 2}, {}, "(RAID5, 4 of 4 members)"},
        {"RAID5, member 2 missing", {5, 2, 4, 128, 2}, {2}, "(RAID5, 3 of 4 members)"},
        {"RAID1 metadata 1.0, one member", {1, 0, 2, 0, 0}, {1}, "(RAID1, 1 of 2 members)"},
        {"RAID1 metadata 1.2, one member", {1, 0, 2, 0, 2}, {0}, "(RAID1, 1 of 2 members)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> drives;
        const auto members = MdMemberImages(c.spec, image);
        for (uint32_t r = 0; r < members.size(); ++r) {
            if (std::find(c.missing.begin(), c.missing.end(), r) != c.missing.end()) continue;
            drives.push_back(dir.File(std::string(c.name).substr(0, 5) + std::to_string(c.missing.size()) + "-m" +
                                      std::to_string(r) + ".img"));
            WriteAt(drives.back(), 0, members[r]);
        }
        const std::string array = std::to_string(drives.size());
        auto tree = Cli(drives, {"tree", "--quick"});
        ASSERT_EQ(tree.status, 0) << tree.err;
        // The array follows the members, with the repository; the members hold none.
        const size_t at = tree.out.find("Hard Drive 0" + array + " " + c.label);
        ASSERT_NE(at, std::string::npos) << tree.out;
        EXPECT_EQ(tree.out.find("SR 000"), tree.out.find("SR 000", at)) << tree.out;
        // A full scan searches the array, not its members (a RAID1 member of metadata 1.0
        // would show the array's images a second time).
        auto full = Cli(drives, {"tree", "--full"});
        ASSERT_EQ(full.status, 0) << full.err;
        const size_t sr = full.out.find("SR 000 (Full Scan");
        EXPECT_GT(sr, full.out.find("Hard Drive 0" + array + " " + c.label)) << full.out;
        EXPECT_EQ(full.out.find("SR 000", sr + 1), std::string::npos) << full.out;
        auto page = Cli(drives, {"info", "0"});
        EXPECT_NE(page.out.find("Read As: Hard Drive 0" + array + ": its data is read through the array"), std::string::npos)
            << page.out;
        const fs::path to = out / (std::string("raid") + std::to_string(&c - cases.data()));
        fs::create_directory(to);
        auto exported = Cli(drives, {"export", "img", array + "/0/0", "--to", to});
        ASSERT_EQ(exported.status, 0) << exported.err;
        EXPECT_TRUE(ReadAll(to / "VHD000.img") == expected);
        // A degraded array's export says what it rebuilt from.
        EXPECT_EQ(exported.err.find(std::string(c.label).substr(1, std::string(c.label).size() - 2) + "), degraded: member ") !=
                      std::string::npos,
                  !c.missing.empty())
            << exported.err;
    }
}
