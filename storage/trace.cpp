#include "storage/trace.h"

#include <cstdarg>
#include <cstdio>

namespace corvanta {

std::atomic<bool> traceEnabled{false};

void TracePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

}  // namespace corvanta
