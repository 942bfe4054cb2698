#include "storage/trace.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "storage/safe_text.h"

namespace corvanta {

std::atomic<bool> traceEnabled{false};

void TracePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    // The line's own ending is ours; everything else may be metadata bytes, which
    // must not reach a terminal raw.
    bool ownEnding = !line.empty() && line.back() == '\n';
    if (ownEnding) line.pop_back();
    std::string shown = SafeText(line);
    if (ownEnding) shown += '\n';
    std::fwrite(shown.data(), 1, shown.size(), stdout);
}

}  // namespace corvanta
