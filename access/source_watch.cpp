/*
 * Remembers a source's identity and, for a regular file, its modification time at construction,
 * and compares them with the present ones on request. Changed() guards the timing and the kept
 * verdict with the mutex, and Look() compares without storing anything.
 */
#include "access/source_watch.h"

#include "storage/drive_identity.h"

namespace corvanta {

SourceWatch::SourceWatch(std::string path) : path_(std::move(path)) {
    identity_ = DriveIdentity(path_);
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) {
        file_ = S_ISREG(st.st_mode);
        modified_ = st.st_mtim;
    }
    last_ = std::chrono::steady_clock::now();
}

std::string SourceWatch::Look() {
    if (DriveIdentity(path_) != identity_) return path_ + " is no longer the drive that was opened";
    struct stat st {};
    if (file_ && ::stat(path_.c_str(), &st) == 0 &&
        (st.st_mtim.tv_sec != modified_.tv_sec || st.st_mtim.tv_nsec != modified_.tv_nsec))
        return path_ + " was written to while it is read";
    return {};
}

std::string SourceWatch::Changed() {
    std::lock_guard lock(mutex_);
    // With no identity taken at the start there is nothing to compare with, so such a source is
    // not reported as changed.
    if (!changed_.empty() || identity_.empty()) return changed_;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return {};
    last_ = now;
    changed_ = Look();
    return changed_;
}

}  // namespace corvanta
