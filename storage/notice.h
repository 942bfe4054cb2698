#pragma once
// Messages that the scan and drive routines show to the user (message boxes in the
// desktop program, "CAPTION: TEXT" lines on standard error in the CLI).

#include <functional>
#include <string>

namespace corvanta {

using NoticeHandler = std::function<void(const std::string& caption, const std::string& text)>;

// Caption of the messages a window owns (the application's title).
inline constexpr const char* kApplicationTitle = "Corvanta";

void ShowNotice(const std::string& caption, const std::string& text);
// Replaces the handler; returns the previous one. An empty handler restores the default.
NoticeHandler SetNoticeHandler(NoticeHandler handler);

}  // namespace corvanta
