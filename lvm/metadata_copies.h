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

// A copy begins with a word (a volume group's name: at most 128 characters), blanks,
// "{", a line feed and a line that begins with id = ".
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

// The copies that begin on a region's 512-byte boundaries, in order. Each start's
// text runs to the next NUL and its seqno is the first "seqno = N" line after it:
// both come from cursors that only move forward, and the whole-text checks together
// read at most a few times the region, so text laid to cost (every boundary a start,
// no NUL before the end) takes one pass, not one per start.
class RingCopies {
public:
    explicit RingCopies(std::string_view region);

    struct Start {
        size_t at = 0;
        std::string_view text;  // to the next NUL, or the region's end
        std::string_view name;
        std::optional<uint64_t> seqno;
    };
    // The first start at or after `from`; nullopt past the last.
    std::optional<Start> Next(size_t from);

    enum class Check { kWhole, kNotWhole, kOverBudget };
    // Whether the start's text is whole (CopyTextWhole), while the budget lasts.
    Check Whole(const Start& start, std::string& problem) { return Whole(start.text, problem); }
    Check Whole(std::string_view text, std::string& problem);

private:
    std::string_view region_;
    size_t nul_, seqno_;  // the first NUL and the first seqno line at or after the last start
    uint64_t budget_ = 0;
};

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

// Where a damaged area header still says the newest copy lies: its offset in the
// region, length and checksum (fields that read even when the header's own does not).
struct CopyLocation {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t checksum = 0;
};

// The newest whole copy of a repository's volume group in `region`, a copy that runs
// past the region's end and on at its start (lvm2 splits a copy there) included,
// joined. A copy at `located` must also match its checksum there.
std::optional<RingCopy> NewestCopyAcrossTheWrap(const std::string& region, const std::optional<CopyLocation>& located);

}  // namespace corvanta
