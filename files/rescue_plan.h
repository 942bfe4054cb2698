#pragma once
// A ddrescue domain mapfile of what given nodes need: the sectors the reads of a
// quick scan, of the disks' data and of chosen guest files asked for, as a read
// recorder saw them. What could not be read yet (unrescued) may hide what more is
// needed (a block table behind it): another round then.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvanta {

struct RescuePlan {
    std::vector<std::pair<uint64_t, uint64_t>> sectors;  // first and last of each run to rescue
    bool complete = false;  // every read asked for was rescued: nothing more is hidden
    uint64_t Bytes() const {
        uint64_t n = 0;
        for (const auto& [a, b] : sectors) n += (b - a + 1) * 512;
        return n;
    }
};

// A first round without an image: the places of the partition tables (the first 34
// sectors, and the last 33 where a GPT keeps its copy) of a drive of `bytes`.
RescuePlan FirstRound(uint64_t bytes);

// The domain mapfile: '+' for the runs to rescue, '?' for the rest of [0, bytes).
std::string DomainMapText(const RescuePlan& plan, uint64_t bytes);

}  // namespace corvanta
