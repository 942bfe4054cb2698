#pragma once
// Trace lines of the metadata capture and reader, written to standard output when
// enabled: by --trace, in the desktop program and the command line alike.

#include <atomic>

namespace corvanta {

extern std::atomic<bool> traceEnabled;

void TracePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Cheap test first: formatting thousands of lines per metadata area costs time.
#define CORVANTA_TRACE(...)                                                          \
    do {                                                                             \
        if (::corvanta::traceEnabled.load(std::memory_order_relaxed))                \
            ::corvanta::TracePrint(__VA_ARGS__);                                     \
    } while (0)

}  // namespace corvanta
