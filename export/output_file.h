#pragma once
// An output file of the sibling programs: created new or truncated, written at
// offsets, holes left where nothing is written.

#include <cstdint>
#include <span>
#include <string>

namespace corvanta {

class OutputFile {
public:
    ~OutputFile();
    bool Open(const std::string& path);
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Sets the final length (unwritten ranges stay holes), flushes and closes.
    bool Finish(uint64_t length);
    const std::string& error() const { return error_; }

private:
    bool Fail(const char* what);
    static constexpr uint64_t kWriteBackBytes = 32u << 20;
    int fd_ = -1;
    uint64_t unflushed_ = 0;
    std::string path_;
    std::string error_;
};

bool AllZero(std::span<const uint8_t> bytes);

}  // namespace corvanta
