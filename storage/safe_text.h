#pragma once
// Text from a disk (names, file and volume names, a footer's creator application)
// may hold anything. Shown to a person it must not move a terminal's cursor,
// retitle it or write its clipboard: control characters become "?", and bytes that
// are not UTF-8 become U+FFFD.

#include <string>
#include <string_view>

namespace corvanta {

// For display: C0 and C1 control characters (U+0000–U+001F, U+007F–U+009F) as "?",
// invalid UTF-8 as U+FFFD.
std::string SafeText(std::string_view text);

// Valid UTF-8 only (invalid bytes as U+FFFD), control characters kept: for output
// such as JSON that escapes them itself.
std::string ValidUtf8(std::string_view text);

}  // namespace corvanta
