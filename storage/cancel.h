#pragma once
// The cancel flag every long routine checks, and the checkpoint that ends it.

#include <atomic>
#include <cstdint>

namespace corvanta {

using CancelFlag = std::atomic<uint8_t>;

// Thrown at a cancel checkpoint; only the scan runner catches it, at the scan
// thread's entry, after every handle and buffer on the way has been released.
struct ScanCancelled {};

inline void CancelCheckpoint(const CancelFlag& cancel) {
    if (cancel.load(std::memory_order_relaxed) != 0) throw ScanCancelled{};
}

}  // namespace corvanta
