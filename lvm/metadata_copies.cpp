#include "lvm/metadata_copies.h"

namespace corvanta {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

bool BeginsCopy(std::string_view s, size_t at) {
    size_t p = at;
    while (p < s.size() && !IsBlank(s[p]) && s[p] != '{' && s[p] != '}' && s[p] != '\0' && s[p] != '#') ++p;
    if (p == at) return false;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p + 1 >= s.size() || s[p] != '{' || s[p + 1] != '\n') return false;
    p += 2;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    return s.compare(p, 6, "id = \"") == 0;
}

bool CopyTextWhole(std::string_view text, std::string& problem) {
    // lvm2 writes every string on one line, with \" and \\ escaped inside it.
    size_t line = 1;
    bool inString = false, comment = false, closedOnce = false;
    long depth = 0;
    auto fail = [&](const std::string& what) {
        problem = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n') {
            if (inString) return fail("a string runs past the line's end");
            comment = false;
            ++line;
            continue;
        }
        if (comment) continue;
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '#': comment = true; break;
            case '{':
            case '[':
                if (depth == 0 && closedOnce && c == '{') return fail("a second block after the volume group's");
                ++depth;
                break;
            case '}':
            case ']':
                if (--depth < 0) return fail("a close without its open");
                if (depth == 0) closedOnce = true;
                break;
            default: break;
        }
    }
    if (inString) return fail("a string is not closed");
    if (depth != 0 || !closedOnce) return fail("the volume group's block is not closed");
    return true;
}

std::optional<uint64_t> CopySeqno(std::string_view text) { return CopyNumber(text, "seqno"); }

std::optional<uint64_t> CopyNumber(std::string_view text, std::string_view key) {
    const std::string line = "\n" + std::string(key) + " = ";
    size_t at = text.find(line);
    if (at == std::string_view::npos) return std::nullopt;
    at += line.size();
    uint64_t value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 19) {
        value = value * 10 + uint64_t(text[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

std::string_view CopyName(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '{') ++end;
    return text.substr(0, end);
}

std::optional<RingCopy> NewestWholeCopy(const std::string& region, std::string_view name, uint64_t belowSeqno,
                                        uint64_t skipOffset) {
    std::optional<RingCopy> best;
    for (size_t at = 0; at < region.size(); at += 512) {
        if (at == skipOffset || !BeginsCopy(region, at)) continue;
        size_t end = region.find('\0', at);
        std::string_view text(region.data() + at, (end == std::string::npos ? region.size() : end) - at);
        if (CopyName(text) != name) continue;
        std::optional<uint64_t> seqno = CopySeqno(text);
        std::string problem;
        if (!seqno || *seqno >= belowSeqno || (best && best->seqno >= *seqno) || !CopyTextWhole(text, problem)) continue;
        best = RingCopy{at, std::string(text), *seqno};
    }
    return best;
}

}  // namespace corvanta
