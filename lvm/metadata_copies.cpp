/*
 * Finds copies of volume-group metadata on the 512-byte boundaries of a ring region, tests their
 * text and picks the one with the highest seqno. RingCopies walks the boundaries with BeginsCopy
 * as its filter and hands out views, so the region must outlive the walk; the two search functions
 * return a RingCopy that owns its text. Both test name and seqno before they call Whole, because
 * Whole spends a budget shared by the entire walk. A walk has to go forward: its NUL and seqno
 * cursors do not move back.
 */
#include "lvm/metadata_copies.h"

#include <algorithm>
#include <span>

#include "lvm/lvm_crc.h"
#include "lvm/repository_metadata.h"

namespace corvanta {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// lvm2's names are shorter (NAME_LEN 128); a longer word is no copy's start.
constexpr size_t kMostNameBytes = 128;
// The whole-text checks of a region's copies may read this many times the region.
constexpr uint64_t kCheckBudget = 8;
// The leading line feed ties the match to a line's start, so a longer key that ends in seqno does
// not match.
constexpr std::string_view kSeqnoLine = "\nseqno = ";

// The decimal number at `at` (at most 19 digits).
std::optional<uint64_t> NumberAt(std::string_view text, size_t at) {
    // 19 digits make at most 9999999999999999999, which is below 2^64, so the sum cannot overflow.
    uint64_t value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 19) {
        value = value * 10 + uint64_t(text[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

bool BeginsCopy(std::string_view s, size_t at) {
    size_t p = at;
    // One byte past the limit is scanned, so that a word of 129 bytes shows as too long while one
    // of 128 still passes.
    const size_t wordEnd = std::min(s.size(), at + kMostNameBytes + 1);
    while (p < wordEnd && !IsBlank(s[p]) && s[p] != '{' && s[p] != '}' && s[p] != '\0' && s[p] != '#') ++p;
    if (p == at || p - at > kMostNameBytes) return false;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    if (p + 1 >= s.size() || s[p] != '{' || s[p + 1] != '\n') return false;
    p += 2;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    // p is at most s.size() here, so compare does not throw; a text that ends too early just
    // compares unequal.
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
            // Steps over the escaped character, so that an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '#': comment = true; break;
            case '{':
            case '[':
                // An array among the settings behind the block passes; a second '{' at the top
                // level does not.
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
    return NumberAt(text, at + line.size());
}

std::string_view CopyName(std::string_view text) {
    size_t end = 0;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '{') ++end;
    return text.substr(0, end);
}

RingCopies::RingCopies(std::string_view region)
    : region_(region),
      nul_(region.find('\0')),
      seqno_(region.find(kSeqnoLine)),
      budget_(std::max<uint64_t>(region.size(), 1 << 20) * kCheckBudget) {}

// Calls on one object need a rising `from`: a cursor is searched again only once it has fallen
// behind `at`, so after a step back it could point past the nearest NUL.
std::optional<RingCopies::Start> RingCopies::Next(size_t from) {
    // Rounds up to a boundary: 0 stays 0, 1 gives 512 and 513 gives 1024.
    for (size_t at = (from + 511) / 512 * 512; at < region_.size(); at += 512) {
        if (!BeginsCopy(region_, at)) continue;
        if (nul_ != std::string_view::npos && nul_ < at) nul_ = region_.find('\0', at);
        if (seqno_ != std::string_view::npos && seqno_ < at) seqno_ = region_.find(kSeqnoLine, at);
        Start s;
        s.at = at;
        s.text = region_.substr(at, (nul_ == std::string_view::npos ? region_.size() : nul_) - at);
        s.name = CopyName(s.text);
        // The seqno line found may lie behind this text's NUL and belong to a later copy; then
        // this start gets no seqno.
        if (seqno_ != std::string_view::npos && seqno_ + kSeqnoLine.size() <= at + s.text.size())
            s.seqno = NumberAt(s.text, seqno_ - at + kSeqnoLine.size());
        return s;
    }
    return std::nullopt;
}

RingCopies::Check RingCopies::Whole(std::string_view text, std::string& problem) {
    // A text too long for what is left is not charged, so a shorter one later in the walk can
    // still be checked.
    if (budget_ < text.size()) return Check::kOverBudget;
    budget_ -= text.size();
    return CopyTextWhole(text, problem) ? Check::kWhole : Check::kNotWhole;
}

std::optional<RingCopy> NewestWholeCopy(const std::string& region, std::string_view name, uint64_t belowSeqno,
                                        uint64_t skipOffset) {
    std::optional<RingCopy> best;
    RingCopies copies(region);
    for (auto c = copies.Next(0); c; c = copies.Next(c->at + 512)) {
        if (c->at == skipOffset || c->name != name) continue;
        // Of two copies with the same seqno the one at the lower offset stays, as a later one must
        // be strictly newer to replace it.
        if (!c->seqno || *c->seqno >= belowSeqno || (best && best->seqno >= *c->seqno)) continue;
        std::string problem;
        if (copies.Whole(*c, problem) != RingCopies::Check::kWhole) continue;
        best = RingCopy{c->at, std::string(c->text), *c->seqno};
    }
    return best;
}

std::optional<RingCopy> NewestCopyAcrossTheWrap(const std::string& region, const std::optional<CopyLocation>& located) {
    std::optional<RingCopy> best;
    RingCopies copies(region);
    // The text before the region's first NUL: where a copy split at the end goes on.
    const std::string_view head = std::string_view(region).substr(0, std::min(region.find('\0'), region.size()));
    for (auto c = copies.Next(0); c; c = copies.Next(c->at + 512)) {
        if (!IsLvmRepositoryName(c->name) && !IsExtRepositoryName(c->name)) continue;
        std::string text(c->text);
        if (c->at + text.size() == region.size()) text += head;  // no NUL before the end: it may go on at the start
        if (located && located->offset == c->at) {
            // The located bytes, joined across the end as lvm2 wrote them (its NUL included).
            if (located->size > region.size()) continue;
            // In a region of 2048 bytes, a copy at 1536 with size 800 takes 512 bytes up to the
            // end and 288 from the start.
            std::string raw = region.substr(c->at, size_t(located->size));
            if (raw.size() < located->size) raw += region.substr(0, size_t(located->size) - raw.size());
            if (LvmCrc(std::span(reinterpret_cast<const uint8_t*>(raw.data()), raw.size())) != located->checksum) continue;
            while (!raw.empty() && raw.back() == '\0') raw.pop_back();
            text = std::move(raw);
        }
        // Taken from the joined text and not from c->seqno, since the seqno line may lie in the
        // part that goes on at the region's start.
        std::optional<uint64_t> seqno = CopySeqno(text);
        if (!seqno || (best && best->seqno >= *seqno)) continue;
        std::string problem;
        if (copies.Whole(text, problem) != RingCopies::Check::kWhole) continue;
        best = RingCopy{c->at, std::move(text), *seqno};
    }
    return best;
}

}  // namespace corvanta
