#pragma once
// Messages that the scan and drive routines show to the user (message boxes in the
// desktop program, "CAPTION: TEXT" lines on standard error in the CLI).

#include <functional>
#include <string>

namespace corvanta {

using NoticeHandler = std::function<void(const std::string& caption, const std::string& text)>;

// Caption of the messages a window owns (the application's title).
inline constexpr const char* kApplicationTitle = "Corvanta";

// Calls the handler on the calling thread, which is often a scan's worker thread:
// a handler that shows a window must hand the notice to its UI thread and wait
// there until the person has answered (Qt: a BlockingQueuedConnection), so that the
// scan waits at its message box until it is answered and no widget is touched off
// the UI thread. The default handler prints "CAPTION: TEXT" on standard error.
void ShowNotice(const std::string& caption, const std::string& text);
// Replaces the handler; returns the previous one. An empty handler restores the default.
// The handler is shared by every thread; set it before a scan starts.
NoticeHandler SetNoticeHandler(NoticeHandler handler);

}  // namespace corvanta
