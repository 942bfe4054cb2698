#pragma once
// How a scan and the side that waits for it talk: two named auto-reset events
// ("EVENT_PROGRESS", "EVENT_CANCEL"), a percent cell and a cancel flag.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/cancel.h"

namespace corvanta {

inline constexpr const char* kProgressEventName = "EVENT_PROGRESS";
inline constexpr const char* kCancelEventName = "EVENT_CANCEL";

// Auto-reset event: Set wakes one wait, which clears it again.
class AutoResetEvent {
public:
    void Set();
    bool IsSet() const;

private:
    friend int WaitForAny(const std::vector<AutoResetEvent*>&, const std::atomic<bool>*, std::chrono::milliseconds);
    bool signalled_ = false;
};

// Process-wide named events; Create makes (or resets) one, Open finds it.
std::shared_ptr<AutoResetEvent> CreateNamedEvent(const std::string& name);
std::shared_ptr<AutoResetEvent> OpenNamedEvent(const std::string& name);
// Opens a named event, or shows `message` (caption "fail") when there is none.
std::shared_ptr<AutoResetEvent> OpenOrNotify(const char* name, const char* message);
void CloseNamedEvent(const std::string& name);

// Waits until one of the events is set (returns its index and clears it), until
// *stop becomes true (returns −1), or until the timeout passes (returns −2).
int WaitForAny(const std::vector<AutoResetEvent*>& events, const std::atomic<bool>* stop,
               std::chrono::milliseconds timeout);

// Wakes every waiter so that it re-reads its stop flag.
void WakeWaiters();

using PercentCell = std::atomic<int32_t>;

// Stores a percentage, then signals the progress event (if it could be opened).
void PostProgress(PercentCell& percent, int32_t value, AutoResetEvent* progressEvent);

}  // namespace corvanta
