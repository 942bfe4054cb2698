#include "testkit/temp_dir.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace corvanta::testkit {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& under) {
    std::string pattern = (std::filesystem::path(under) / "corvanta-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    if (std::getenv("CORVANTA_KEEP_TEMP")) return;  // for looking at a failing test's files
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void MakeSparseFile(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
}

void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
    ::close(fd);
    if (n != ssize_t(bytes.size())) throw std::runtime_error("short write to " + path);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
