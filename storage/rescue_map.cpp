#include "storage/rescue_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace corvanta {

namespace {

bool Number(std::string_view word, uint64_t& out) {
    if (word.empty() || word.size() > 24 || word[0] == '-' || word[0] == '+') return false;
    std::string text(word);
    char* end = nullptr;
    errno = 0;
    out = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end == text.c_str() + text.size();
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool IsStatus(std::string_view w) { return w.size() == 1 && std::string_view("?*/-+").find(w[0]) != std::string_view::npos; }

}  // namespace

std::optional<RescueMap> RescueMap::Parse(std::string_view text, std::string& error, std::vector<std::string>* notes) {
    RescueMap map;
    bool statusSeen = false;
    size_t lineNumber = 0;
    uint64_t expected = 0;  // where the next block should begin
    // Sectors with any byte not finished, before merging.
    std::vector<MapArea> bad;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        return std::nullopt;
    };
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        std::vector<std::string_view> w = Words(line);
        if (w.empty()) {
            if (end == text.size()) break;
            continue;
        }
        uint64_t pos = 0, size = 0;
        if (!statusSeen) {
            // "current_pos current_status [current_pass]"
            if (w.size() < 2 || w.size() > 3 || !Number(w[0], pos) || w[1].size() != 1)
                return fail("the status line must be \"pos status [pass]\"");
            statusSeen = true;
            continue;
        }
        if (w.size() != 3 || !Number(w[0], pos) || !Number(w[1], size) || !IsStatus(w[2]))
            return fail("a block must be \"pos size status\" with status one of ? * / - +");
        if (size == 0) continue;
        if (pos > UINT64_MAX - size) return fail("the block runs past the largest position");
        if (pos != expected && notes)
            notes->push_back("line " + std::to_string(lineNumber) + ": the block " +
                             (pos < expected ? "overlaps the one before" : "leaves a gap after the one before (never tried)"));
        if (pos > expected) bad.push_back({expected / 512, (pos + 511) / 512 - expected / 512});
        expected = std::max(expected, pos + size);
        if (w[2][0] == '+') {
            map.rescued_ += size;
        } else {
            bad.push_back({pos / 512, (pos + size + 511) / 512 - pos / 512});
        }
    }
    if (!statusSeen) {
        lineNumber = 0;
        return fail("no status line: this is no ddrescue mapfile");
    }
    map.end_ = expected;
    // A '+' block that overlaps a bad one does not make it readable: bad wins.
    std::sort(bad.begin(), bad.end(), [](const MapArea& a, const MapArea& b) { return a.firstSector < b.firstSector; });
    for (const MapArea& a : bad) {
        if (!map.bad_.empty() && a.firstSector <= map.bad_.back().firstSector + map.bad_.back().sectorCount) {
            MapArea& last = map.bad_.back();
            last.sectorCount = std::max(last.firstSector + last.sectorCount, a.firstSector + a.sectorCount) - last.firstSector;
        } else {
            map.bad_.push_back(a);
        }
    }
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

}  // namespace corvanta
