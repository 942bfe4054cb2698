#pragma once
// A temporary folder removed with its contents when the test ends.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::testkit {

class TempDir {
public:
    TempDir();
    // Under another folder (/dev/shm for a file system apart from the others').
    explicit TempDir(const std::string& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sparse file of `bytes` bytes (created or truncated).
void MakeSparseFile(const std::string& path, uint64_t bytes);
void WriteAt(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadAll(const std::string& path);
std::vector<uint8_t> ReadRange(const std::string& path, uint64_t offset, size_t length);

}  // namespace corvanta::testkit
