#include "storage/rescue_map.h"

#include <algorithm>
#include <charconv>

namespace corvanta {

namespace {

// As strtoull with base 0 reads it (0x hexadecimal, 0 octal, else decimal), without
// copying the word: a mapfile of a badly damaged drive has hundreds of thousands.
bool Number(std::string_view word, uint64_t& out) {
    if (word.empty() || word.size() > 24) return false;
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    } else if (word.size() > 1 && word[0] == '0') {
        base = 8;
        word.remove_prefix(1);
    }
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), out, base);
    return ec == std::errc() && end == word.data() + word.size();
}

// Up to four blank-separated words of a line; false when there are more.
bool Words(std::string_view line, std::string_view (&words)[4], size_t& n) {
    n = 0;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        if (end > at) {
            if (n == 4) return false;
            words[n++] = line.substr(at, end - at);
        }
        at = end;
    }
    return true;
}

bool IsStatus(std::string_view w) { return w.size() == 1 && std::string_view("?*/-+").find(w[0]) != std::string_view::npos; }

}  // namespace

namespace {

struct Bytes {
    uint64_t begin = 0, end = 0;
};

// Sorted and merged.
std::vector<Bytes> Union(std::vector<Bytes> v) {
    auto before = [](const Bytes& a, const Bytes& b) { return a.begin < b.begin; };
    if (!std::is_sorted(v.begin(), v.end(), before)) std::sort(v.begin(), v.end(), before);
    std::vector<Bytes> out;
    for (const Bytes& b : v) {
        if (!out.empty() && b.begin <= out.back().end)
            out.back().end = std::max(out.back().end, b.end);
        else
            out.push_back(b);
    }
    return out;
}

// What `plus` covers and `minus` does not.
std::vector<Bytes> Without(const std::vector<Bytes>& plus, const std::vector<Bytes>& minus) {
    std::vector<Bytes> out;
    size_t m = 0;
    for (Bytes b : plus) {
        while (m < minus.size() && minus[m].end <= b.begin) ++m;
        for (size_t k = m; k < minus.size() && minus[k].begin < b.end; ++k) {
            if (minus[k].begin > b.begin) out.push_back({b.begin, minus[k].begin});
            b.begin = std::max(b.begin, minus[k].end);
            if (b.begin >= b.end) break;
        }
        if (b.begin < b.end) out.push_back(b);
    }
    return out;
}

}  // namespace

std::optional<RescueMap> RescueMap::Parse(std::string_view text, std::string& error, std::vector<std::string>* notes) {
    RescueMap map;
    // Sectors with a byte outside what reads, added in order; `pending` when those
    // bytes were not all tried and failed ('-').
    auto add = [](std::vector<MapArea>& areas, uint64_t begin, uint64_t end) {
        if (begin >= end) return;
        const uint64_t first = begin / 512, past = end / 512 + (end % 512 ? 1 : 0);
        if (!areas.empty() && first <= areas.back().firstSector + areas.back().sectorCount)
            areas.back().sectorCount = std::max(past, areas.back().firstSector + areas.back().sectorCount) -
                                       areas.back().firstSector;
        else
            areas.push_back({first, past - first});
    };
    auto unrescued = [&](uint64_t begin, uint64_t end, bool pending = true) {
        add(map.bad_, begin, end);
        if (pending) add(map.pending_, begin, end);
    };
    // A map as ddrescue writes it, its blocks in order, is read in one pass. One whose
    // blocks overlap or come out of order is read again: a byte then reads when a
    // finished block covers it and no other block does.
    bool ordered = true;
    std::vector<Bytes> finished, other;
    auto pass = [&](bool inOrder) -> bool {
        bool statusSeen = false;
        size_t lineNumber = 0;
        uint64_t expected = 0;  // where the next block should begin
        size_t odd = 0;         // blocks out of place: the first ten are said
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(at, end - at);
            at = end + 1;
            ++lineNumber;
            if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
            std::string_view w[4];
            size_t words = 0;
            const bool fits = Words(line, w, words);
            if (words == 0) {
                if (end == text.size()) break;
                continue;
            }
            uint64_t pos = 0, size = 0;
            if (!statusSeen) {
                // "current_pos current_status [current_pass]"
                if (!fits || words < 2 || words > 3 || !Number(w[0], pos) || w[1].size() != 1)
                    return fail("the status line must be \"pos status [pass]\"");
                statusSeen = true;
                continue;
            }
            if (!fits || words != 3 || !Number(w[0], pos) || !Number(w[1], size) || !IsStatus(w[2]))
                return fail("a block must be \"pos size status\" with status one of ? * / - +");
            if (size == 0) continue;
            if (pos > UINT64_MAX - size) return fail("the block runs past the largest position");
            if (pos != expected && notes && ++odd <= 10)
                notes->push_back("line " + std::to_string(lineNumber) + ": the block " +
                                 (pos < expected ? "overlaps the one before" : "leaves a gap after the one before (never tried)"));
            const bool plus = w[2][0] == '+';
            if (inOrder) {
                if (pos < expected) {
                    ordered = false;
                    return true;
                }
                unrescued(expected, pos);  // a gap was never tried
                if (plus)
                    map.rescued_ += size;
                else
                    unrescued(pos, pos + size, w[2][0] != '-');
            } else {
                (plus ? finished : other).push_back({pos, pos + size});
            }
            map.end_ = std::max(map.end_, pos + size);
            expected = pos + size;
        }
        if (!statusSeen) {
            lineNumber = 0;
            return fail("no status line: this is no ddrescue mapfile");
        }
        if (notes && odd > 10) notes->push_back(std::to_string(odd - 10) + " more blocks out of place");
        return true;
    };
    const size_t notesBefore = notes ? notes->size() : 0;
    if (!pass(true)) return std::nullopt;
    if (ordered) return map;
    map = {};
    if (notes) notes->resize(notesBefore);
    if (!pass(false)) return std::nullopt;
    uint64_t from = 0;
    for (const Bytes& r : Without(Union(std::move(finished)), Union(std::move(other)))) {
        map.rescued_ += r.end - r.begin;
        unrescued(from, r.begin);
        from = r.end;
    }
    unrescued(from, map.end_);
    return map;
}

bool RescueMap::Readable(uint64_t sector) const {
    bool readable = false;
    RunFrom(sector, readable);
    return readable;
}

uint64_t RescueMap::RunFrom(uint64_t sector, bool& readable) const {
    const uint64_t endSector = end_ / 512;  // a last partial sector is unrescued past the map
    auto it = std::upper_bound(bad_.begin(), bad_.end(), sector,
                               [](uint64_t s, const MapArea& a) { return s < a.firstSector; });
    if (it != bad_.begin()) {
        const MapArea& before = *std::prev(it);
        if (sector < before.firstSector + before.sectorCount) {
            readable = false;
            return before.firstSector + before.sectorCount - sector;
        }
    }
    if (sector >= endSector) {
        readable = false;
        return UINT64_MAX;
    }
    readable = true;
    const uint64_t next = it == bad_.end() ? endSector : std::min(it->firstSector, endSector);
    return next - sector;
}

uint64_t RescueMap::PendingWithin(uint64_t first, uint64_t last) const {
    if (last < first) return 0;
    const uint64_t endSector = end_ / 512;
    uint64_t count = 0;
    auto it = std::upper_bound(pending_.begin(), pending_.end(), first,
                               [](uint64_t s, const MapArea& a) { return s < a.firstSector; });
    if (it != pending_.begin()) --it;
    for (; it != pending_.end() && it->firstSector <= last; ++it) {
        const uint64_t a = std::max(first, it->firstSector), b = std::min({last, it->firstSector + it->sectorCount - 1, endSector - 1});
        if (it->sectorCount && endSector && a <= b) count += b - a + 1;
    }
    // Past the map's end nothing was tried.
    if (last >= endSector) count += last - std::max(first, endSector) + 1;
    return count;
}

uint64_t RescueMap::UnrescuedWithin(uint64_t first, uint64_t last) const {
    uint64_t count = 0;
    for (uint64_t s = first; s <= last;) {
        bool readable = false;
        const uint64_t run = RunFrom(s, readable);
        const uint64_t n = run > last - s ? last - s + 1 : run;
        if (!readable) count += n;
        if (s + n <= s || s + n > last) break;
        s += n;
    }
    return count;
}

}  // namespace corvanta
