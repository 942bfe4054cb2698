/*
 * Lets threads signal each other through named auto-reset events held in a process-wide registry.
 * hubMutex guards the registry and the events' flags; Set and WakeWaiters wake every waiter on
 * hubWake, and each WaitForAny then tests its own events and stop flag again.
 */
#include "scan/protocol.h"

#include "storage/notice.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace corvanta {

namespace {
// One lock and one condition variable serve every event, so a waiter can wait
// for any of several events and a stop flag at once.
std::mutex hubMutex;
std::condition_variable hubWake;
std::map<std::string, std::shared_ptr<AutoResetEvent>> registry;
}  // namespace

void AutoResetEvent::Set() {
    {
        std::lock_guard lock(hubMutex);
        signalled_ = true;
    }
    // Waiters for different events share hubWake, so waking just one could pick a thread that does
    // not watch this event.
    hubWake.notify_all();
}

bool AutoResetEvent::IsSet() const {
    std::lock_guard lock(hubMutex);
    return signalled_;
}

std::shared_ptr<AutoResetEvent> CreateNamedEvent(const std::string& name) {
    std::lock_guard lock(hubMutex);
    auto event = std::make_shared<AutoResetEvent>();
    // A name already in use gets a new event; holders of the former one keep it but no longer
    // share it with later openers.
    registry[name] = event;
    return event;
}

std::shared_ptr<AutoResetEvent> OpenNamedEvent(const std::string& name) {
    std::lock_guard lock(hubMutex);
    auto it = registry.find(name);
    return it == registry.end() ? nullptr : it->second;
}

std::shared_ptr<AutoResetEvent> OpenOrNotify(const char* name, const char* message) {
    auto event = OpenNamedEvent(name);
    if (!event) ShowNotice("fail", message);
    return event;
}

void CloseNamedEvent(const std::string& name) {
    std::lock_guard lock(hubMutex);
    registry.erase(name);
}

int WaitForAny(const std::vector<AutoResetEvent*>& events, const std::atomic<bool>* stop,
               std::chrono::milliseconds timeout) {
    std::unique_lock lock(hubMutex);
    int fired = -2;
    // Runs under hubMutex. The lowest set index wins and only that event is cleared; others stay
    // set for the next wait. A set event goes before the stop flag.
    auto ready = [&] {
        for (size_t i = 0; i < events.size(); ++i) {
            if (events[i] && events[i]->signalled_) {
                events[i]->signalled_ = false;
                fired = int(i);
                return true;
            }
        }
        if (stop && stop->load()) {
            fired = -1;
            return true;
        }
        return false;
    };
    hubWake.wait_for(lock, timeout, ready);
    return fired;
}

// Set the stop flag before calling. Passing through the lock keeps the wake from falling between a
// waiter's test of its flag and its sleep, where it would be lost.
void WakeWaiters() {
    { std::lock_guard lock(hubMutex); }
    hubWake.notify_all();
}

void PostProgress(PercentCell& percent, int32_t value, AutoResetEvent* progressEvent) {
    percent.store(value);
    if (progressEvent) progressEvent->Set();
}

}  // namespace corvanta
