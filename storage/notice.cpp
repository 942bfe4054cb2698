/*
 * Passes each notice to one process-wide handler, or to standard error while none is set; a mutex
 * guards the handler.
 */
#include "storage/notice.h"

#include <cstdio>
#include <mutex>

namespace corvanta {

namespace {
std::mutex noticeMutex;
NoticeHandler& Handler() {
    static NoticeHandler handler;
    return handler;
}
}  // namespace

void ShowNotice(const std::string& caption, const std::string& text) {
    NoticeHandler handler;
    {
        // Held just for the copy, so a handler that waits for an answer keeps no other thread
        // waiting here.
        std::lock_guard lock(noticeMutex);
        handler = Handler();
    }
    if (handler) {
        handler(caption, text);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

NoticeHandler SetNoticeHandler(NoticeHandler handler) {
    std::lock_guard lock(noticeMutex);
    NoticeHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

}  // namespace corvanta
