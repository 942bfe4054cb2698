// Finding state.db on the drives' ext file systems: the newest copy wins, a copy
// that cannot be used gives way to the next with a reason, other file systems and
// non-file-systems are passed over in silence.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "names/host_database_search.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

namespace corvanta {
namespace {

using namespace testkit;
namespace fs = std::filesystem;

const std::string kDisk = "9a8b7c6d-5e4f-4031-9273-849506172839";

std::string Database(const std::string& label) {
    return "<database><table name=\"VDI\"><row ref=\"OpaqueRef:a\" uuid=\"" + kDisk + "\" name__label=\"" + label +
           "\"/></table></database>";
}

// An ext2 file system of 1 MiB holding `text` at `path`, modified `age` hours ago.
// With `link`, a symbolic link there names `path` (absolute, inside the file system).
std::vector<uint8_t> RootFileSystem(TempDir& dir, const std::string& name, const std::string& path,
                                    const std::string& text, int age, const std::string& link) {
    std::string folder = dir.File(name), image = dir.File(name + ".img");
    fs::create_directories(fs::path(folder + path).parent_path());
    std::ofstream(folder + path) << text;
    fs::last_write_time(folder + path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    if (!link.empty()) {
        fs::create_directories(fs::path(folder + link).parent_path());
        fs::create_symlink(path, folder + link);
    }
    MustRun({"mkfs.ext2", "-q", "-F", "-b", "1024", "-d", folder, image, "1024k"});
    return ReadAll(image);
}

struct Copy {
    const char* path;
    std::string text;
    int age;
    std::string link = {};
};

struct Case {
    const char* what;
    std::vector<Copy> copies;
    const char* label;  // of the database used; null when none
    size_t problems;
};

TEST(HostDatabaseSearch, NewestUsableCopyWins) {
    const std::vector<Case> cases = {
        {"one copy", {{"/var/lib/xcp/state.db", Database("only"), 1}}, "only", 0},
        {"the newer of two, older hosts' path",
         {{"/var/lib/xcp/state.db", Database("old"), 48}, {"/var/xapi/state.db", Database("new"), 1}}, "new", 0},
        {"the newer first on the drive",
         {{"/var/lib/xcp/state.db", Database("new"), 2}, {"/var/lib/xcp/state.db", Database("old"), 30}}, "new", 0},
        {"a damaged newest gives way",
         {{"/var/lib/xcp/state.db", Database("old"), 48}, {"/var/lib/xcp/state.db", "<database><table", 1}}, "old", 1},
        {"nothing usable", {{"/var/lib/xcp/state.db", "not xml", 1}}, nullptr, 1},
        {"no database at all", {{"/etc/hostname", "demo", 1}}, nullptr, 0},
        {"through a symbolic link", {{"/data/xapi.db", Database("linked"), 1, "/var/lib/xcp/state.db"}}, "linked", 0},
        {"one damaged file under both paths is one copy",
         {{"/var/lib/xcp/state.db", "not xml", 1, "/var/xapi/state.db"}}, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<uint8_t> disk(512 * 1024, 0);  // not a file system: passed over
        for (size_t i = 0; i < c.copies.size(); ++i) {
            auto bytes = RootFileSystem(dir, "root" + std::to_string(i), c.copies[i].path, c.copies[i].text, c.copies[i].age,
                                        c.copies[i].link);
            disk.insert(disk.end(), bytes.begin(), bytes.end());
        }
        MemoryDrive drive(disk);
        std::vector<DatabasePlace> places = {{&drive, 0, 1023, "blank"}};
        for (size_t i = 0; i < c.copies.size(); ++i)
            places.push_back({&drive, 1024 + i * 2048, 1024 + i * 2048 + 2047, "root " + std::to_string(i)});
        DatabaseSearch search = FindHostDatabase(places);
        EXPECT_EQ(search.problems.size(), c.problems);
        ASSERT_EQ(search.database.has_value(), c.label != nullptr);
        if (c.label) EXPECT_EQ(search.database->disks.at(kDisk).label, c.label);
    }
}

}  // namespace
}  // namespace corvanta
