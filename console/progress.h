#pragma once
// Progress on standard error: a bar with percentage and rate on a terminal,
// plain lines otherwise.

#include <chrono>
#include <cstdint>
#include <string>

namespace corvanta::console {

class ProgressPrinter {
public:
    // `bytesTotal` gives the rate (0: no rate shown).
    explicit ProgressPrinter(std::string what, uint64_t bytesTotal = 0);
    ~ProgressPrinter();
    void Update(int percent);
    void SetTotal(uint64_t bytesTotal) { bytesTotal_ = bytesTotal; }
    void Finish();

private:
    std::string what_;
    uint64_t bytesTotal_;
    bool terminal_;
    int last_ = -1;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace corvanta::console
