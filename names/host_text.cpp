/*
 * Turns the encoded text of the host's records into plain strings, with no state kept between
 * calls. Malformed input is copied through as text or gives an empty result; it is not reported as
 * an error. Numeric references pass through CharacterReference before AppendUtf8, which relies on
 * the range check made there. TagText returns a view into its input, so the caller's buffer must
 * outlive the result.
 */
#include "names/host_text.h"

#include <cstdint>

#include "storage/safe_text.h"

namespace corvanta {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Expects a code point of at most 0x10FFFF that is no surrogate. For example, 0xE9 takes the
// two-byte branch and gives C3 A9.
void AppendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A character reference's code point; none when it is malformed or names no character.
std::optional<uint32_t> CharacterReference(std::string_view body) {
    bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
    std::string_view digits = hex ? body.substr(1) : body;
    // Eight digits, leading zeros included, cannot overflow 32 bits: in hex they reach 0xFFFFFFFF
    // at most.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t code = 0;
    for (char c : digits) {
        if (hex ? !IsHex(c) : !IsDigit(c)) return std::nullopt;
        // Setting bit 0x20 lowers the letter, so "F" and "f" both give 15.
        uint32_t d = IsDigit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        code = code * (hex ? 16 : 10) + d;
    }
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, and zero would put a NUL into
    // the text.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    return code;
}

}  // namespace

// Makes one pass and does not scan its output again, so "&amp;lt;" gives "&lt;" and not "<".
std::string DecodeEntities(std::string_view text) {
    static const struct { std::string_view name; char c; } kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // An entity is short; a ";" further away belongs to other text.
        size_t end = text.find(';', i + 1);
        // The longest numeric reference accepted, "&#x" and eight digits, has its ";" 11 places
        // on, within this limit.
        if (end == std::string_view::npos || end - i > 12) {
            out += '&';
            continue;
        }
        std::string_view body = text.substr(i + 1, end - i - 1);
        bool done = false;
        for (const auto& e : kNamed)
            if (!done && body == e.name) {
                out += e.c;
                done = true;
            }
        if (!done && !body.empty() && body[0] == '#') {
            if (auto code = CharacterReference(body.substr(1))) {
                AppendUtf8(*code, out);
                done = true;
            }
        }
        if (done) i = end;
        else out += '&';
    }
    // Checks the whole result, because bytes copied straight from the input may be invalid too.
    return ValidUtf8(out);
}

// Each pair is consumed together, so "%%." gives "%." and not "%" with a space.
std::string UndoSpaceProtection(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
            case '.': out += ' '; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '%': out += '%'; break;
            case '_': out += "  "; break;
            // This continues the for loop and skips the extra step below, so the character after
            // "%" is handled on its own.
            default: out += '%'; continue;
        }
        ++i;
    }
    return out;
}

// Matches the bare tag exactly, so one with attributes is not found.
std::optional<std::string_view> TagText(std::string_view region, std::string_view tag) {
    std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    size_t start = region.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    start += open.size();
    size_t end = region.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return region.substr(start, end - start);
}

std::string SnapshotTimeText(std::string_view s) {
    const std::string_view shape = "ddddddddTdd:dd:ddZ";  // d: a digit
    if (s.size() != shape.size()) return {};
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !IsDigit(s[i]) : s[i] != shape[i]) return {};
    std::string date = std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2));
    // Drops any time on that day, not just midnight.
    if (date == "1970-01-01") return {};
    return date + " " + std::string(s.substr(9, 8));
}

}  // namespace corvanta
