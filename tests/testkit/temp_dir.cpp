/*
 * File helpers for tests on plain POSIX calls, with a folder guard that makes a unique folder and
 * removes it at the end. Most failures are thrown as runtime_error, but ReadRange returns fewer
 * bytes when the read falls short or fails.
 */
#include "testkit/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::testkit {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& under) {
    std::string pattern = (std::filesystem::path(under) / "corvanta-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so after the call the pattern holds the real
    // path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    if (std::getenv("CORVANTA_KEEP_TEMP")) return;  // for looking at a failing test's files
    // With an error code remove_all reports trouble there instead of throwing, which a destructor
    // must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void MakeSparseFile(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Growing an empty file this way writes no data, so the file reads as zeros without taking the
    // space.
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
}

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    // There is no O_TRUNC, so the bytes outside the written range stay; this is what allows
    // patching a file from MakeSparseFile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
    ::close(fd);
    if (n != ssize_t(bytes.size())) throw std::runtime_error("short write to " + path);
}

// One read per chunk: a character iterator costs minutes per GiB in a sanitizer build.
std::vector<uint8_t> ReadAll(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    struct stat st {};
    std::vector<uint8_t> out;
    // The size only saves reallocations; the loop below reads until end of file whatever fstat
    // said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(size_t(st.st_size));
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read " + path);
        }
        if (n == 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    ::close(fd);
    return out;
}

std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length);
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = ::pread(fd, out.data(), length, off_t(offset));
    ::close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

}  // namespace corvanta::testkit
