#pragma once
// What a sibling's lines on standard error said went wrong, in its own words, for a
// front end that shows an export's end on one line.

#include <string>
#include <vector>

namespace corvanta {

struct SiblingReport {
    // The first problem: the system's words for a file that could not be written
    // ("No space left on device"), or the sibling's line for anything else
    // ("cannot open drive 0: /dev/sdb: Permission denied"). Empty when none.
    std::string reason;
    std::string reasonPath;             // the output that the reason is about, when one is named
    std::vector<std::string> partials;  // what was written, kept as NAME.partial
    std::vector<std::string> notes;     // lines about bitmaps, missing parents, unreadable sectors
};

// Adds one line of a sibling's standard error (its "quorrel: " prefix and all).
void TakeSiblingLine(SiblingReport& report, const std::string& line);

}  // namespace corvanta
