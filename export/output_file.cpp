#include "export/output_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "storage/text_split.h"

namespace corvanta {

namespace {

std::atomic<int> stopSignal{0};

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A path in the device folder itself (its own file system), where a name that is
// no device is a mistyped device. File systems mounted under it (/dev/shm, a
// tmpfs) hold files like any other.
bool UnderDev(const std::string& path) {
    if (path.rfind("/dev/", 0) != 0) return false;
    struct stat dev {}, folder {};
    const std::string parent = path.substr(0, path.rfind('/'));
    if (::stat("/dev", &dev) != 0 || ::stat(parent.c_str(), &folder) != 0) return true;
    return folder.st_dev == dev.st_dev;
}

// A block device named directly or through links (/dev/disk/by-id/…): its real path.
bool BlockDevice(const std::string& path, std::string& resolved) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    char real[PATH_MAX];
    resolved = ::realpath(path.c_str(), real) ? std::string(real) : path;
    return true;
}

}  // namespace

std::string CheckOutputName(const std::string& path) {
    std::string device;
    if (BlockDevice(path, device)) return {};
    if (UnderDev(path)) return path + " is not a block device (no such device is attached)";
    const std::string name = BaseName(path);
    if (name.empty()) return "the output has no file name: " + path;
    if (name.size() + std::strlen(kPartialSuffix) > NAME_MAX)
        return "the file name is too long to be written as " + name.substr(0, 16) + "…" + kPartialSuffix +
               " first (at most " + std::to_string(NAME_MAX - std::strlen(kPartialSuffix)) + " bytes): " + path;
    return {};
}

namespace {
std::function<void(const char*)>& Hook() {
    static std::function<void(const char*)> hook;
    return hook;
}
void RunHook(const char* moment) {
    if (Hook()) Hook()(moment);
}
}  // namespace

void SetOutputFileHook(std::function<void(const char* moment)> hook) { Hook() = std::move(hook); }

void RequestOutputStop(int signal) { stopSignal.store(signal); }
int OutputStopSignal() { return stopSignal.load(); }

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::Fail(const char* what) { return Fail(std::string(what) + ": " + std::strerror(errno)); }

bool OutputFile::Fail(const std::string& what) {
    error_ = writing_ + ": " + what;
    return false;
}

bool OutputFile::Open(const std::string& path, uint64_t length) {
    path_ = path;
    writing_ = path;
    std::string device;
    if (BlockDevice(path, device)) {
        device_ = true;
        writing_ = device;
        fd_ = ::open(device.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) return Fail("cannot open");
        uint64_t size = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return Fail("cannot learn its size");
        if (size < length)
            return Fail("the device holds " + std::to_string(size) + " bytes, fewer than the " + std::to_string(length) +
                        " to be written");
        return true;
    }
    if (std::string why = CheckOutputName(path); !why.empty()) {
        error_ = why;
        return false;
    }
    writing_ = path + kPartialSuffix;
    folder_ = AT_FDCWD;
    final_ = path;
    partial_ = writing_;
    return CreatePartial();
}

bool OutputFile::OpenAt(int folder, const std::string& name, const std::string& shownPath, uint64_t) {
    path_ = shownPath;
    writing_ = shownPath + kPartialSuffix;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error_ = shownPath + ": not a name within its folder";
        return false;
    }
    if (std::string why = CheckOutputName(name); !why.empty()) {
        error_ = why;
        return false;
    }
    folder_ = folder;
    final_ = name;
    partial_ = name + kPartialSuffix;
    return CreatePartial();
}

bool OutputFile::CreatePartial() {
    // A leftover of an earlier run is replaced, but not the file of an export that
    // is still writing it (it holds a lock); a link is never followed.
    // (Non-blocking, so that a FIFO of that name cannot hold us up.)
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // Between opening the name and locking the file, another export may finish it
    // (renaming it to NAME) or replace it: the file locked must still be the one
    // the name names, else it is another's and the name is opened again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd_ = ::openat(folder_, partial_.c_str(), flags | O_CREAT, 0644);
        struct stat st {};
        bool other = fd_ < 0 ? errno == ELOOP : ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1;
        if (other) {
            // A link, or a name shared with another file: the name is taken over, the
            // other file left alone.
            if (fd_ >= 0) ::close(fd_);
            if (::unlinkat(folder_, partial_.c_str(), 0) != 0) return Fail("cannot replace");
            fd_ = ::openat(folder_, partial_.c_str(), flags | O_CREAT | O_EXCL, 0644);
        }
        if (fd_ < 0) return Fail("cannot create");
        RunHook("opened");
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return Fail(std::string("another export is writing it now"));
        if (StillOurs()) {
            if (::ftruncate(fd_, 0) != 0) return Fail("cannot replace");
            touched_ = true;
            return true;
        }
        ::close(fd_);
        fd_ = -1;
    }
    return Fail(std::string("the name keeps being taken by other exports"));
}

bool OutputFile::StillOurs() {
    struct stat held {}, named {};
    return ::fstat(fd_, &held) == 0 && ::fstatat(folder_, partial_.c_str(), &named, 0) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool OutputFile::Checkpoint() {
    if (int signal = OutputStopSignal()) return Fail(std::string("stopped by ") + (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"));
    return fd_ >= 0 || Fail(std::string("not open"));
}

bool OutputFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (!Checkpoint()) return false;
    touched_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail("cannot write");
        if (n == 0) {
            errno = ENOSPC;
            return Fail("cannot write");
        }
        done += size_t(n);
    }
    if (device_ && !bytes.empty()) {
        // Ranges written, merged with their neighbours (writes come mostly in order).
        uint64_t start = offset, end = offset + bytes.size();
        auto it = written_.upper_bound(start);
        if (it != written_.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
            end = std::max(end, it->second);
            it = written_.erase(it);
        }
        while (it != written_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = written_.erase(it);
        }
        written_[start] = end;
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

bool OutputFile::ZeroUnwritten(uint64_t length) {
    // A device keeps whatever it held before: what the output leaves unwritten
    // must be written as zeros, or stale bytes would read as the disk's.
    std::vector<uint8_t> zeros(1 << 20, 0);
    uint64_t at = 0;
    std::map<uint64_t, uint64_t> ranges = written_;
    auto fill = [&](uint64_t from, uint64_t to) {
        while (from < to) {
            size_t n = size_t(std::min<uint64_t>(zeros.size(), to - from));
            if (!WriteAt(from, std::span<const uint8_t>(zeros.data(), n))) return false;
            from += n;
        }
        return true;
    };
    for (const auto& [start, end] : ranges) {
        if (start >= length) break;
        if (start > at && !fill(at, start)) return false;
        at = std::max(at, end);
    }
    return at >= length || fill(at, length);
}

bool OutputFile::Finish(uint64_t length) {
    if (!Checkpoint()) return false;
    if (device_) {
        if (!ZeroUnwritten(length)) return false;
    } else if (::ftruncate(fd_, off_t(length)) != 0) {
        return Fail("cannot set the length");
    }
    return Seal();
}

bool OutputFile::FinishWrittenByName() {
    if (!Checkpoint()) return false;
    if (!StillOurs()) return Fail(std::string("is no longer the file this export locked; another program replaced it"));
    return Seal();
}

bool OutputFile::Seal() {
    // Exit status 0 promises the data is on the target, so it is flushed; the
    // write-back started along the way leaves little to wait for here.
    if (::fsync(fd_) != 0 && errno != EINVAL) return Fail("cannot flush");
    if (!device_) {
        // Renamed while the lock is held, so that no other export can take the file
        // between its last byte and its name.
        if (!StillOurs()) return Fail(std::string("is no longer the file this export locked"));
        if (::renameat(folder_, partial_.c_str(), folder_, final_.c_str()) != 0)
            return Fail("cannot be renamed to " + path_ + ": " + std::strerror(errno));
        // The rename itself must survive a power cut too.
        if (folder_ != AT_FDCWD) {
            ::fsync(folder_);
        } else if (int folder = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        RunHook("renamed");
    }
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
