/*
 * Pins how MetadataReader turns metadata text into a Json::Value tree, which texts it refuses and
 * what it reports first. A table runs parse over short texts and compares the root, written back
 * as compact JSON, or the first error message. Further tests cover what that comparison does not
 * show: the JSON type a number gets, and the refusal of very deep nesting and very long arrays.
 */
#include <gtest/gtest.h>

#include <json/writer.h>

#include "lvm/metadata_reader.h"

using namespace corvanta;

namespace {
std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    return Json::writeString(b, v);
}
}  // namespace

// An unquoted word runs on to white space, so a comma, bracket or carriage return touching a
// number spoils it, while a quoted string ends at its quote and may be followed by a comma. A
// repeated name keeps its last value: a = 1 and then a = "x" gives "x".
TEST(MetadataReader, TextsAndOutcomes) {
    struct Case {
        const char* text;
        bool ok;
        const char* tree;   // compact JSON of the root, when ok
        const char* error;  // first error message, when not ok
    } cases[] = {
        {"{ }", true, "{}", ""},
        {"{a = 1}", true, "{\"a\":1}", ""},
        {"{a = 1\nb = 2\n}", true, "{\"a\":1,\"b\":2}", ""},
        {"{a = 1 , b = 2}", true, "{\"a\":1,\"b\":2}", ""},
        {"{a = \"x\", b = 2}", true, "{\"a\":\"x\",\"b\":2}", ""},
        {"{a = 1, b = 2}", false, "", "Syntax error: value, object or array expected."},  // "1," is a word
        {"{a: 1\nb 2\n}", true, "{\"a\":1,\"b\":2}", ""},
        {"{a = \"x\",\n}", false, "", "Missing '}' or object member name"},
        {"{a = true\n}", false, "", "Syntax error: value, object or array expected."},
        {"{a = 12ab\n}", false, "", "Syntax error: value, object or array expected."},
        {"{12ab = 5\n}", true, "{\"12ab\":5}", ""},
        {"{a = 1\r\n}", false, "", "Syntax error: value, object or array expected."},
        {"{a = 2147483648\n}", true, "{\"a\":2147483648}", ""},
        {"{a = -1\n}", true, "{\"a\":-1}", ""},
        {"{a = 1.5\n}", true, "{\"a\":1.5}", ""},
        {"{a = 1e3\n}", true, "{\"a\":1000.0}", ""},
        {"{a = 18446744073709551615\n}", true, "{\"a\":18446744073709551615}", ""},
        {"{a = 18446744073709551616\n}", true, "{\"a\":1.8446744073709552e+19}", ""},
        {"{a = [1, 2]\n}", false, "", "Syntax error: value, object or array expected."},
        {"{a = [\n\"pv0\", 0\n]\n}", true, "{\"a\":[\"pv0\",0]}", ""},
        {"{flags = []\n}", true, "{\"flags\":[]}", ""},
        {"{a = 1\na = \"x\"\n}", true, "{\"a\":\"x\"}", ""},
        {"{a = 1\n", false, "", "Missing '}' or object member name"},
        {"{a = 1 # note\nb = 2\n}", false, "", "Missing '}' or object member name"},
        {"{#\na = 1\n}", true, "{\"a\":1}", ""},
        {"{a = \"\\u00e9\"\n}", true, "{\"a\":\"\xC3\xA9\"}", ""},
        {"{a = \"\\ud83d\\ude00\"\n}", true, "{\"a\":\"\xF0\x9F\x98\x80\"}", ""},
        {"{a = \"\\q\"\n}", false, "", "Bad escape sequence in string"},
        {"{a = \"\\u12\"\n}", false, "", "Bad unicode escape sequence in string: four digits expected."},
        {"{a = \"\\u12zz\"\n}", false, "", "Bad unicode escape sequence in string: hexadecimal digit expected."},
        {"{a = \"\\ud83d\"\n}", false, "", "additional six characters expected to parse unicode surrogate pair."},
        {"{a = \"\\ud83dxxxxxx\"\n}", false, "",
         "expecting another \\u token to begin the second half of a unicode surrogate pair"},
        {"{vg {\nseqno = 5\nsub {\nx = \"y\"\n}\n}\n}", true, "{\"vg\":{\"seqno\":5,\"sub\":{\"x\":\"y\"}}}", ""},
        {"{a = /* c */ 1\n}", true, "{\"a\":1}", ""},
        {"\n}\n", false, "", "Syntax error: value, object or array expected."},
    };
    for (const auto& c : cases) {
        MetadataReader reader;
        Json::Value root;
        bool ok = reader.parse(c.text, root);
        EXPECT_EQ(ok, c.ok) << c.text;
        // Compared when both outcomes are success, so a wrong outcome is reported once and not
        // again as a tree mismatch.
        if (ok && c.ok) EXPECT_EQ(Compact(root), c.tree) << c.text;
        if (!c.ok) {
            // This must stop the test, since the next line indexes the first error.
            ASSERT_FALSE(reader.errors().empty()) << c.text;
            EXPECT_EQ(reader.errors()[0].message, c.error) << c.text;
        }
    }
}

// The types need their own test because compact JSON prints the same digits for a signed and an
// unsigned integer. 2147483647 is the largest signed 32-bit value; one more becomes unsigned.
TEST(MetadataReader, NumberKinds) {
    MetadataReader reader;
    Json::Value root;
    ASSERT_TRUE(reader.parse("{a = 2147483647\nb = 2147483648\nc = -5\nd = 1.5\n}", root));
    EXPECT_EQ(root["a"].type(), Json::intValue);
    EXPECT_EQ(root["b"].type(), Json::uintValue);
    EXPECT_EQ(root["c"].type(), Json::intValue);
    EXPECT_EQ(root["d"].type(), Json::realValue);
}

TEST(MetadataReader, DeepNestingIsAnErrorNotACrash) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "a {\n";
    MetadataReader reader;
    Json::Value root;
    // Returning false at all is the point: recursion 100,000 levels deep could exhaust the stack.
    EXPECT_FALSE(reader.parse("{" + deep, root));
    std::string ok = "{";
    for (int i = 0; i < 60; ++i) ok += "a {\n";
    // 61 closing braces: 60 for the nested sections and one for the outer brace.
    for (int i = 0; i < 61; ++i) ok += "}\n";
    // The reader and root are reused, so the failed parse before must not affect this one.
    EXPECT_TRUE(reader.parse(ok, root));
}

TEST(MetadataReader, HugeArraysAreRefused) {
    std::string text = "{a = [";
    for (int i = 0; i < 1100000; ++i) text += "\"\",";
    // The last element has no comma and the brackets close, so the text is well formed and its
    // 1,100,001 elements are the reason for the refusal.
    text += "\"\"]\n}";
    MetadataReader reader;
    Json::Value root;
    EXPECT_FALSE(reader.parse(text, root));
}
