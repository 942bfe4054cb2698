// Outputs under their final name are complete: NAME.partial until then, leftovers
// replaced, links and other files' names never written through.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

#include "export/output_file.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {
const std::vector<uint8_t> kData(4096, 0x42);
}  // namespace

TEST(OutputFile, NamedOnlyWhenCompleteAndFlushed) {
    TempDir dir;
    std::string path = dir.File("VHD000.img");
    WriteAt(path, 0, {1, 2, 3});  // an existing file, replaced only at the end
    {
        OutputFile out;
        ASSERT_TRUE(out.Open(path, 8192)) << out.error();
        EXPECT_EQ(out.writingPath(), path + ".partial");
        ASSERT_TRUE(out.WriteAt(0, kData));
        EXPECT_EQ(ReadAll(path), (std::vector<uint8_t>{1, 2, 3}));
        ASSERT_TRUE(out.Finish(8192)) << out.error();
    }
    EXPECT_EQ(fs::file_size(path), 8192u);
    EXPECT_FALSE(fs::exists(path + ".partial"));
    {
        OutputFile cut;  // never finished: a failure, a signal
        ASSERT_TRUE(cut.Open(path, 8192));
        ASSERT_TRUE(cut.WriteAt(0, kData));
    }
    EXPECT_EQ(fs::file_size(path), 8192u);
    EXPECT_TRUE(fs::exists(path + ".partial"));
}

TEST(OutputFile, LeftoversReplacedOtherFilesNeverWrittenThrough) {
    TempDir dir;
    std::string precious = dir.File("precious");
    WriteAt(precious, 0, {9, 9, 9});
    std::string path = dir.File("out.img");
    for (bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink);
        fs::remove(path + ".partial");
        if (hardLink) fs::create_hard_link(precious, path + ".partial");
        else fs::create_symlink(precious, path + ".partial");
        OutputFile out;
        ASSERT_TRUE(out.Open(path, 4096)) << out.error();
        ASSERT_TRUE(out.WriteAt(0, kData));
        ASSERT_TRUE(out.Finish(4096)) << out.error();
        EXPECT_EQ(ReadAll(precious), (std::vector<uint8_t>{9, 9, 9}));
        EXPECT_TRUE(ReadAll(path) == kData);
    }
    // Two exports of one name at once: the second does not take the first's file.
    OutputFile first, second;
    ASSERT_TRUE(first.Open(path, 4096));
    EXPECT_FALSE(second.Open(path, 4096));
    EXPECT_NE(second.error().find("another export"), std::string::npos) << second.error();
    EXPECT_TRUE(first.WriteAt(0, kData) && first.Finish(4096)) << first.error();
}

TEST(OutputFile, NamesCheckedBeforeAnythingStarts) {
    struct Case {
        std::string path;
        bool ok;
    } cases[] = {
        {"/tmp/VHD000.img", true},
        {"/tmp/" + std::string(247, 'n'), true},   // 247 + ".partial" = 255
        {"/tmp/" + std::string(248, 'n'), false},  // one more does not fit a name
        {"/dev/corvanta-no-such-disk", false},      // would become a file in /dev
        {"/tmp/folder/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckOutputName(c.path).empty(), c.ok) << c.path;
}

// Two exports of one name: the second opens NAME.partial just as the first finishes
// it (the moment made to happen by the hook). The first's finished file is never
// emptied or taken; the second writes a file of its own.
TEST(OutputFile, AFinishedOutputIsNeverTakenByAnother) {
    TempDir dir;
    const std::string path = dir.File("VHD000.img");
    const std::vector<uint8_t> second(512, 0x77);
    {
        OutputFile first, other;
        ASSERT_TRUE(first.Open(path, 4096)) << first.error();
        ASSERT_TRUE(first.WriteAt(0, kData));
        bool once = true;
        SetOutputFileHook([&](const char* moment) {
            if (std::string(moment) == "opened" && once) {
                once = false;
                EXPECT_TRUE(first.Finish(4096)) << first.error();
            }
        });
        EXPECT_TRUE(other.Open(path, 512)) << other.error();
        SetOutputFileHook(nullptr);
        EXPECT_TRUE(ReadAll(path) == kData);
        ASSERT_TRUE(other.WriteAt(0, second));
        EXPECT_TRUE(ReadAll(path) == kData);
        ASSERT_TRUE(other.Finish(512)) << other.error();
    }
    EXPECT_TRUE(ReadAll(path) == second);

    // The lock is held until the file has its name: at that moment no other export
    // can lock it, and one that starts then writes a new NAME.partial.
    OutputFile first, other;
    ASSERT_TRUE(first.Open(path, 4096));
    ASSERT_TRUE(first.WriteAt(0, kData));
    SetOutputFileHook([&](const char* moment) {
        if (std::string(moment) != "renamed") return;
        int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the finished file is no longer locked when named";
        ::close(fd);
        EXPECT_TRUE(other.Open(path, 512)) << other.error();
    });
    EXPECT_TRUE(first.Finish(4096)) << first.error();
    SetOutputFileHook(nullptr);
    EXPECT_TRUE(ReadAll(path) == kData);
    EXPECT_TRUE(fs::exists(path + ".partial"));
}
