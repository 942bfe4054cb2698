#pragma once
// What a copy did: sectors that could not be read (written as zeros) and whether
// the output was written completely.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvanta {

struct CopyReport {
    uint64_t unreadableCount = 0;
    std::vector<uint64_t> unreadableSectors;  // drive sectors, the first kListed of them
    bool complete = false;
    std::string error;  // why the output is incomplete

    static constexpr size_t kListed = 64;
    void Unreadable(uint64_t driveSector) {
        ++unreadableCount;
        if (unreadableSectors.size() < kListed) unreadableSectors.push_back(driveSector);
    }
    // "123, 456 and 7 more" for the summary line.
    std::string ListText() const;
};

// Called with the bytes of the source processed so far.
using ByteProgress = std::function<void(uint64_t bytesDone)>;

}  // namespace corvanta
