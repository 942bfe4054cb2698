#pragma once
// The copies of a volume group's metadata in an area's ring. A crash mid-write can
// leave the newest copy cut (its checksum mended by a later write of the header):
// such a copy still reads as a tree, a wrong one, so its text is checked first, and
// an older whole copy can stand in for it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// A copy begins with a word, blanks, "{", a line feed and a line that begins with id = ".
bool BeginsCopy(std::string_view s, size_t at);

// Whether a copy's text is whole: every string closed on its own line, every brace
// and bracket closed, nothing after the last close but settings. `problem` says
// where it is not ("line 12: a string runs past the line's end").
bool CopyTextWhole(std::string_view text, std::string& problem);

// The number of the copy's first line "KEY = N" (lvm2 writes them unindented).
std::optional<uint64_t> CopyNumber(std::string_view text, std::string_view key);
// The seqno of the copy's volume group (its first "seqno = N").
std::optional<uint64_t> CopySeqno(std::string_view text);

// The copy's volume-group name (its first word).
std::string_view CopyName(std::string_view text);

struct RingCopy {
    uint64_t offset = 0;  // bytes from the start of `region`
    std::string text;
    uint64_t seqno = 0;
};

// The newest whole copy of volume group `name` in `region` (the area's bytes behind
// its header, unreadable sectors as zeros) older than `belowSeqno`, leaving out the
// copy at `skipOffset`. Copies start on 512-byte boundaries; one that wraps around
// the ring's end is not taken.
std::optional<RingCopy> NewestWholeCopy(const std::string& region, std::string_view name, uint64_t belowSeqno,
                                        uint64_t skipOffset);

}  // namespace corvanta
