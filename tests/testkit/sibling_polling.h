#pragma once
// Waiting for a sibling started without waiting, as a desktop program's timer would.

#include <chrono>
#include <thread>

#include "export/sibling_process.h"

namespace corvanta::testkit {

inline void PollToEnd(SiblingProcess& sibling, int seconds = 120) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (sibling.Poll() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace corvanta::testkit
