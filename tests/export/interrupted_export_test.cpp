// An output is complete or it is not there: exports whose reader goes away, whose
// starter quits, that are stopped by a signal or by a full disk, and exports onto
// block devices, with the real sibling programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "export/sibling_process.h"
#include "storage/drive_list.h"
#include "testkit/demo_reference.h"
#include "testkit/guards.h"
#include "testkit/sibling_polling.h"
#include "testkit/loop_device.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

// The demo disk's LVM repository: GPT partition 0.
constexpr uint64_t kRepositoryStart = 2048;
constexpr uint64_t kRepositorySectors = 131072;

bool Contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + seed + (i >> 9));
    return v;
}

class InterruptedExport : public ::testing::Test {
protected:
    void SetUp() override {
        demo = SharedDemo().disk;
        reference = &SharedDemo().childRaw;
    }
    std::string demo;
    const std::vector<uint8_t>* reference = nullptr;
    TempDir dir;
};

}  // namespace

TEST_F(InterruptedExport, AReaderThatGoesAwayDoesNotEndTheExport) {
    std::string out = dir.File("out");
    fs::create_directory(out);
    // head takes the command line and leaves; every later line meets a closed pipe.
    auto r = RunCommand({"bash", "-c",
                         "'" + Binary("corvanta-cli") + "' --drive '" + demo + "' export img 0/0/1 --to '" + out +
                             "' 2>&1 | head -n 1; echo \"${PIPESTATUS[0]}\""});
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "0\n") << r.out;
    EXPECT_TRUE(ReadAll(out + "/VHD001.img") == *reference);
    EXPECT_FALSE(fs::exists(out + "/VHD001.img.partial"));
}

TEST_F(InterruptedExport, ASiblingOutlivesTheProgramThatStartedIt) {
    // The desktop program quits while its export runs: its end of the sibling's
    // pipe closes. This test process adopts the orphaned sibling to learn its end.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string source = dir.File("source.img");
    const std::vector<uint8_t> bytes = Pattern(24 << 20, 7);
    WriteAt(source, 0, bytes);
    std::string target = dir.File("copy.prt");
    int pidPipe[2];
    ASSERT_EQ(pipe(pidPipe), 0);
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        PublishDriveMap({source});
        std::string message;
        auto sibling = SiblingProcess::Start(
            Sibling::kBlockCopier, "Stennix.exe " + target + " 0 0 0 0 " + std::to_string(bytes.size() / 512 - 1), &message);
        pid_t pid = sibling ? sibling->pid() : -1;
        if (write(pidPipe[1], &pid, sizeof pid) != sizeof pid) _exit(2);
        _exit(0);  // as a program that quits: no destructor drains the pipe
    }
    close(pidPipe[1]);
    pid_t sibling = -1;
    ASSERT_EQ(read(pidPipe[0], &sibling, sizeof sibling), ssize_t(sizeof sibling));
    close(pidPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(starter, &status, 0), starter);
    ASSERT_GT(sibling, 0);
    EXPECT_EQ(getsid(sibling), sibling) << "the sibling shares its starter's session";
    ASSERT_EQ(waitpid(sibling, &status, 0), sibling);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(ReadAll(target) == bytes);
    EXPECT_FALSE(fs::exists(target + ".partial"));
}

TEST_F(InterruptedExport, AStopBySignalKeepsOnlyThePartialFile) {
    // A large sparse drive: long enough to be stopped half-way.
    std::string source = dir.File("large.img");
    MakeSparseFile(source, 64ull << 30);
    WriteAt(source, 0, Pattern(1 << 20, 3));
    ScopedEnv count("CORVANTA_DRIVE_COUNT", "1");
    ScopedEnv drive0("CORVANTA_DRIVE_0", source);
    std::string target = dir.File("large.prt");
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        std::string message;
        auto copy = SiblingProcess::Start(Sibling::kBlockCopier,
                                          "Stennix.exe " + target + " 0 0 0 0 " + std::to_string((64ull << 21) - 1), &message);
        ASSERT_TRUE(copy) << message;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (copy->Poll() && copy->percent() < 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(copy->running());
        kill(copy->pid(), signal);
        PollToEnd(*copy);
        EXPECT_EQ(copy->exitStatus(), 130) << copy->lastMessage();
        EXPECT_TRUE(Contains(copy->lastMessage(), target + ".partial")) << copy->lastMessage();
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::exists(target + ".partial"));
    }
}

TEST_F(InterruptedExport, AFullDiskLeavesNoFileUnderItsName) {
    // A file size limit stands in for a full disk: writes fail part-way.
    std::string target = dir.File("VHD-out");
    fs::create_directory(target);
    auto r = RunCommand({"bash", "-c",
                         "ulimit -f 4096; exec '" + Binary("corvanta-cli") + "' --drive '" + demo +
                             "' export partition 0/0 --to '" + target + "/sr.prt'"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "File too large")) << r.err;
    EXPECT_TRUE(Contains(r.err, "kept as " + target + "/sr.prt.partial")) << r.err;
    EXPECT_FALSE(fs::exists(target + "/sr.prt"));
    // Run again without the limit: the leftover is replaced, the file complete.
    r = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "partition", "0/0", "--to", target + "/sr.prt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(target + "/sr.prt") == ReadRange(demo, kRepositoryStart * 512, kRepositorySectors * 512));
    EXPECT_FALSE(fs::exists(target + "/sr.prt.partial"));
}

TEST_F(InterruptedExport, NamesTooLongForThePartialFormAreRefusedBeforeAnythingStarts) {
    std::string name = std::string(250, 'n') + ".prt";  // fits a file name; its .partial form does not
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "partition", "0/0", "--to", dir.File(name)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "too long")) << r.err;
    EXPECT_FALSE(Contains(r.err, "Stennix.exe")) << "the sibling was started: " << r.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(InterruptedExport, BlockDeviceTargetsAreCheckedThenWrittenWhole) {
    const uint64_t bytes = kRepositorySectors * 512;
    std::string big = dir.File("big.dev"), small = dir.File("small.dev");
    // Devices that held other data: every byte of the output must replace it.
    WriteAt(big, 0, std::vector<uint8_t>(bytes + (1 << 20), 0xAB));
    WriteAt(small, 0, std::vector<uint8_t>(bytes / 2, 0xAB));
    ScopedLoopDevice bigDevice(big), smallDevice(small);
    if (!bigDevice.ok() || !smallDevice.ok()) GTEST_SKIP() << bigDevice.why();

    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "partition", "0/0", "--to",
                         smallDevice.device(), "--force"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "fewer than")) << r.err;
    std::vector<uint8_t> untouched = ReadAll(small);
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](uint8_t b) { return b == 0xAB; }));

    r = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "partition", "0/0", "--to", bigDevice.device(),
                    "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadRange(big, 0, bytes) == ReadRange(demo, kRepositoryStart * 512, bytes));
    std::vector<uint8_t> after = ReadRange(big, bytes, 1 << 20);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](uint8_t b) { return b == 0xAB; }));

    r = RunCommand({Binary("corvanta-cli"), "--drive", demo, "export", "partition", "0/0", "--to",
                    "/dev/corvanta-no-such-device"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "not a block device")) << r.err;
    EXPECT_FALSE(fs::exists("/dev/corvanta-no-such-device"));
}
