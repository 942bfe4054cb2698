/*
 * Runs sibling programs as child processes, polls each to its end, then checks the exit status,
 * the messages and, for the copy, the bytes written.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "export/sibling_process.h"
#include "testkit/guards.h"
#include "testkit/sibling_polling.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;


TEST(SiblingProcess, StartedWithoutWaitingAndReadAsItGoes) {
    TempDir dir;
    std::string source = dir.File("source.img");
    // 4 MiB is 8192 sectors of 512 bytes, so sectors 0 to 8191 are the whole source.
    std::vector<uint8_t> bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 1);
    WriteAt(source, 0, bytes);
    // Set before Start, as the child learns what drive 0 is from its environment.
    ScopedEnv count("CORVANTA_DRIVE_COUNT", "1");
    ScopedEnv drive0("CORVANTA_DRIVE_0", source);

    std::string message;
    auto copy = SiblingProcess::Start(Sibling::kBlockCopier, "Stennix.exe " + dir.File("out.prt") + " 0 0 0 0 8191",
                                      &message);
    ASSERT_TRUE(copy) << message;
    EXPECT_GT(copy->pid(), 0);
    PollToEnd(*copy);
    EXPECT_FALSE(copy->running());
    EXPECT_EQ(copy->exitStatus(), 0);
    EXPECT_EQ(copy->percent(), 100);
    EXPECT_NE(copy->lastMessage().find("copied sectors 0 to 8191 of drive 0"), std::string::npos)
        << copy->lastMessage();
    EXPECT_FALSE(copy->TakeLines().empty());
    EXPECT_TRUE(copy->TakeLines().empty());  // taken once
    EXPECT_TRUE(ReadAll(dir.File("out.prt")) == bytes);

    // Malformed arguments do not make Start fail: the refusal shows once the child has ended, as
    // status 2 and its last message.
    auto malformed = SiblingProcess::Start(Sibling::kVhdSaver, "Quorrel.exe 1 nonsense", &message);
    ASSERT_TRUE(malformed) << message;
    PollToEnd(*malformed);
    EXPECT_EQ(malformed->exitStatus(), 2);
    EXPECT_NE(malformed->lastMessage().find("malformed arguments"), std::string::npos) << malformed->lastMessage();
}
