/*
 * Runs the same inputs through two text filters, then sends control characters through the trace
 * macro. SafeText puts a question mark for a control character where ValidUtf8 keeps it, and both
 * turn each undecodable byte into U+FFFD.
 */
#include <gtest/gtest.h>

#include "storage/safe_text.h"
#include "storage/trace.h"

using namespace corvanta;

TEST(SafeText, ControlsAndInvalidUtf8) {
    // The two-byte C1 character gives one question mark, but the three surrogate bytes give three
    // replacement characters. The string holding a NUL is built with its length, since a plain
    // literal would end there.
    struct Case {
        std::string in, shown, json;
    } cases[] = {
        {"VHD 000", "VHD 000", "VHD 000"},
        {"\x1b[2J", "?[2J", "\x1b[2J"},                      // clears a terminal
        {"a\tb\nc\rd\x7f", "a?b?c?d?", "a\tb\nc\rd\x7f"},
        {"\xc2\x9b" "31m", "?31m", "\xc2\x9b" "31m"},          // C1 control (CSI) in UTF-8
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},         // valid UTF-8 stays
        {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {std::string("a\0b", 3), "a?b", std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeText(c.in), c.shown) << c.in;
        EXPECT_EQ(ValidUtf8(c.in), c.json) << c.in;
    }
}

TEST(SafeText, TraceLinesShowDiskBytesFiltered) {
    // A metadata key such as "\x1b]2;…\x07" retitles a terminal when printed raw.
    traceEnabled = true;
    testing::internal::CaptureStdout();
    CORVANTA_TRACE("string read = #%s#\n", "\x1b]2;owned\x07");
    CORVANTA_TRACE("next chars=%c%c\n", '\x1b', '[');
    CORVANTA_TRACE("plain\n");
    std::string out = testing::internal::GetCapturedStdout();
    // The flag outlives this test, so it goes off before the comparison.
    traceEnabled = false;
    EXPECT_EQ(out, "string read = #?]2;owned?#\nnext chars=?[\nplain\n");
}
