#include "storage/safe_text.h"

namespace corvanta {

namespace {

// Decodes one UTF-8 character at `at`; its length, or 0 when the bytes there are
// not a well-formed, shortest, non-surrogate encoding.
size_t Utf8Length(std::string_view s, size_t at, uint32_t& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b = byte(at);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    code = n == 1 ? b : b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

std::string Clean(std::string_view text, bool controls) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t n = Utf8Length(text, i, code);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (controls && (code < 0x20 || (code >= 0x7F && code <= 0x9F))) out += '?';
        else out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::string SafeText(std::string_view text) { return Clean(text, true); }
std::string ValidUtf8(std::string_view text) { return Clean(text, false); }

}  // namespace corvanta
