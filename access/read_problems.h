#pragma once
// What reads of a disk in place could not give, said once each and within bounds:
// the first unreadable sectors one by one, each block whose bitmap cannot be read,
// and a drive that vanished or shrank once; the rest is counted and told at the end.
// A failing drive must not flood the terminal nor grow memory without end.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "access/disk_reader.h"
#include "storage/drive.h"

namespace corvanta {

class ReadProblems {
public:
    // `drive` is the one the reads go to; its length now is what it should keep.
    explicit ReadProblems(Drive* drive);
    // The lines to say for one read's outcome (`failed`: the read failed with EIO
    // rather than giving zeros); none when all of it was said before.
    std::vector<std::string> Note(const DiskReadOutcome& outcome, bool failed);
    // What was not said one by one, for the end; empty when nothing was held back.
    std::string Summary();

    static constexpr size_t kNamedSectors = 100;
    static constexpr size_t kNamedBlocks = 100;

private:
    std::mutex mutex_;
    Drive* drive_;
    uint64_t length_ = 0;
    bool lengthKnown_ = false;
    bool goneSaid_ = false;
    std::set<uint64_t> sectors_;
    std::set<uint64_t> blocks_;  // bitmap sectors
    std::set<uint64_t> outside_;  // image sectors outside their volume
    uint64_t unnamed_ = 0;       // unreadable sectors read but not named
    uint64_t unnamedBlocks_ = 0;
};

}  // namespace corvanta
