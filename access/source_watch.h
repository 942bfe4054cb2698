#pragma once
// Whether a drive read in place may have changed under its reader: an image file
// written to (its identity or modification time moved), a device replaced (its
// identity; a block device's time does not move on writes). Looked at no more than
// once a second, however often it is asked.

#include <chrono>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace corvanta {

class SourceWatch {
public:
    explicit SourceWatch(std::string path);
    // Empty while the source is as it was; once it changed, why (for good).
    std::string Changed();

private:
    std::string Look();
    std::mutex mutex_;
    std::string path_;
    std::string identity_;
    struct timespec modified_ {};
    bool file_ = false;
    std::chrono::steady_clock::time_point last_;
    std::string changed_;
};

}  // namespace corvanta
