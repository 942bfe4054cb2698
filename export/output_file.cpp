#include "export/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace corvanta {

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Fail(const char* what) {
    error_ = path_ + ": " + what + ": " + std::strerror(errno);
    return false;
}

bool OutputFile::Open(const std::string& path) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd_ >= 0 || Fail("cannot create");
}

bool OutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("cannot write");
        done += size_t(n);
    }
    // Start write-back of what has piled up, so that the final flush does not
    // wait for the whole file.
    unflushed_ += bytes.size();
    if (unflushed_ >= kWriteBackBytes) {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        unflushed_ = 0;
    }
    return true;
}

bool OutputFile::Finish(uint64_t length) {
    if (fd_ < 0) return false;
    if (::ftruncate(fd_, off_t(length)) != 0) return Fail("cannot set the length");
    // Exit status 0 promises the data is on the target, so it is flushed; the
    // write-back started along the way leaves little to wait for here.
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return Fail("cannot flush");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail("cannot close");
    return true;
}

bool AllZero(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    // Word-wise, as this runs over every byte exported.
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (w) return false;
        p += 8;
        n -= 8;
    }
    while (n--)
        if (*p++) return false;
    return true;
}

}  // namespace corvanta
