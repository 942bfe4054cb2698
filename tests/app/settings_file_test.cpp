/*
 * Checks that the settings reader and writer share one byte layout and that bad input falls back
 * to defaults. The helpers build a file by hand: a little-endian 32-bit text length, the text,
 * then three 32-bit values. One test feeds such bytes to the reader case by case, then compares
 * the writer's output with bytes from the same helper.
 */
#include <gtest/gtest.h>

#include "app/settings_file.h"
#include "testkit/temp_dir.h"

using namespace corvanta::app;
using namespace corvanta::testkit;

namespace {
std::vector<uint8_t> Le(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> File(const std::string& text, uint32_t labels, uint32_t locals, uint32_t max, uint32_t length) {
    std::vector<uint8_t> b = Le(length);
    b.insert(b.end(), text.begin(), text.end());
    for (uint32_t v : {labels, locals, max}) {
        auto le = Le(v);
        b.insert(b.end(), le.begin(), le.end());
    }
    return b;
}
}  // namespace

TEST(SettingsFile, ReadWriteAndDamage) {
    TempDir dir;
    std::string path = dir.File("settings.dat");
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // empty: no file
        // The expected return value. Where it is false the settings are compared all the same: a
        // refused file must still leave the passed directory, both booleans 1 and a maximum of 50.
        // A maximum of 0 or 1025 is milder: the read succeeds and just that value becomes 50.
        bool read;
        AppSettings expected;
    } cases[] = {
        {"first run: no file", {}, false, {"/cwd", 1, 1, 50}},
        {"ten characters", File("/home/abcd", 1, 0, 12, 10), true, {"/home/abcd", 1, 0, 12}},
        {"a boolean stored as 7", File("/x", 7, 7, 50, 2), true, {"/x", 1, 1, 50}},
        {"length 1024", File(std::string(1024, 'a'), 1, 1, 50, 1024), false, {"/cwd", 1, 1, 50}},
        {"ends early", std::vector<uint8_t>{2, 0, 0, 0, '/', 'x', 1, 0, 0, 0}, false, {"/cwd", 1, 1, 50}},
        {"max opened 0", File("/x", 1, 1, 0, 2), true, {"/x", 1, 1, 50}},
        {"max opened 1025", File("/x", 1, 1, 1025, 2), true, {"/x", 1, 1, 50}},
        {"max opened 1024", File("/x", 0, 1, 1024, 2), true, {"/x", 0, 1, 1024}},
    };
    for (const auto& c : cases) {
        // Removed first so that no case reads bytes left by the one before.
        std::remove(path.c_str());
        if (!c.bytes.empty()) WriteAt(path, 0, c.bytes);
        AppSettings s;
        EXPECT_EQ(ReadSettingsFile(path, "/cwd", s), c.read) << c.what;
        EXPECT_EQ(s.workingDirectory, c.expected.workingDirectory) << c.what;
        EXPECT_EQ(s.showToolbarLabels, c.expected.showToolbarLabels) << c.what;
        EXPECT_EQ(s.showLocalDrives, c.expected.showLocalDrives) << c.what;
        EXPECT_EQ(s.maxOpenedStorages, c.expected.maxOpenedStorages) << c.what;
    }
    // Written back byte-exact: 16 + L bytes, booleans as 0 or 1.
    AppSettings s{"/home/abcd", 7, 0, 12};
    ASSERT_TRUE(WriteSettingsFile(path, s));
    EXPECT_EQ(ReadAll(path), File("/home/abcd", 1, 0, 12, 10));
    EXPECT_EQ(ReadAll(path).size(), 26u);
}
