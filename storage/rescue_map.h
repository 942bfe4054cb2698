#pragma once
// A GNU ddrescue mapfile: which bytes of an image were rescued. Comment lines
// begin with "#"; the first other line is the status line ("pos status [pass]");
// each line after it is "pos size status", numbers in decimal, 0x hexadecimal or
// 0 octal, status one of '?' non-tried, '*' non-trimmed, '/' non-scraped, '-' bad
// and '+' finished. A 512-byte sector reads only when all of its bytes are '+';
// what the map does not cover was never tried.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

struct MapArea {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
};

class RescueMap {
public:
    // Empty with `error` ("line 7: …") when the text is no mapfile. `notes` says
    // what is odd but readable: blocks that overlap or leave gaps.
    static std::optional<RescueMap> Parse(std::string_view text, std::string& error, std::vector<std::string>* notes = nullptr);

    // Bytes the map covers (the end of its last block).
    uint64_t End() const { return end_; }
    uint64_t RescuedBytes() const { return rescued_; }
    // Sectors not (wholly) rescued, in order and merged, as far as `End()`; every
    // sector from End() on is unrescued too.
    const std::vector<MapArea>& Unrescued() const { return bad_; }
    bool Readable(uint64_t sector) const;
    // From `sector` on: how many sectors read (when it is readable) or how many do
    // not (when it is not), up to the next change; UINT64_MAX past the map's end.
    uint64_t RunFrom(uint64_t sector, bool& readable) const;
    // Unrescued sectors in [first, last].
    uint64_t UnrescuedWithin(uint64_t first, uint64_t last) const;
    // Of those, the sectors ddrescue has not yet tried to the end: not every unrescued
    // byte of them is marked '-' (bad: tried and failed), or the map does not reach
    // them. A plain ddrescue run tries these again; '-' only with --retry-passes.
    uint64_t PendingWithin(uint64_t first, uint64_t last) const;

private:
    uint64_t end_ = 0;
    uint64_t rescued_ = 0;
    std::vector<MapArea> bad_;
    std::vector<MapArea> pending_;  // unrescued and not all '-', in order and merged
};

}  // namespace corvanta
