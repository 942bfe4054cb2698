/*
 * Plans a first rescue pass and writes a plan as a ddrescue mapfile. The writer goes through the
 * runs once, so they must be sorted and must not overlap.
 */
#include "files/rescue_plan.h"

#include <algorithm>
#include <cstdio>

namespace corvanta {

RescuePlan FirstRound(uint64_t bytes) {
    RescuePlan plan;
    const uint64_t sectors = bytes / 512;
    if (sectors == 0) return plan;
    // A drive of 10 sectors gives 0-9; one of 68 gives 0-33 and 35-67.
    plan.sectors.push_back({0, std::min<uint64_t>(33, sectors - 1)});
    if (sectors > 67) plan.sectors.push_back({sectors - 33, sectors - 1});
    return plan;
}

std::string DomainMapText(const RescuePlan& plan, uint64_t bytes) {
    std::string text = "# Domain mapfile written by corvanta-cli rescue-plan: '+' is to be rescued\n"
                       "# current_pos  current_status  current_pass\n0x00000000     ?               1\n"
                       "#      pos        size  status\n";
    char line[96];
    uint64_t at = 0;
    auto block = [&](uint64_t pos, uint64_t size, char status) {
        if (size == 0) return;
        std::snprintf(line, sizeof line, "0x%08llX  0x%08llX  %c\n", (unsigned long long)pos, (unsigned long long)size, status);
        text += line;
    };
    for (const auto& [first, last] : plan.sectors) {
        // Runs include their last sector: 2-3 become bytes 1024 to 2048, a block of 1024. Clipping
        // to `bytes` keeps the blocks within the drive.
        const uint64_t from = std::min(first * 512, bytes), to = std::min((last + 1) * 512, bytes);
        if (from < at || to <= from) continue;
        block(at, from - at, '?');
        block(from, to - from, '+');
        at = to;
    }
    block(at, bytes - at, '?');
    return text;
}

}  // namespace corvanta
