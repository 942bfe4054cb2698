#pragma once
// Process-wide state a test changes (the drive map, the drive opener, environment
// variables, the scan's named events), put back when the guard goes out of scope,
// however the test ends: an ASSERT that fires early leaves nothing behind.

#include <optional>
#include <string>
#include <vector>

#include "scan/protocol.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"

namespace corvanta::testkit {

class ScopedDriveMap {
public:
    explicit ScopedDriveMap(std::vector<std::string> paths) { SetDriveMap(std::move(paths)); }
    ~ScopedDriveMap() { SetDriveMap({}); }
    ScopedDriveMap(const ScopedDriveMap&) = delete;
    ScopedDriveMap& operator=(const ScopedDriveMap&) = delete;
};

class ScopedDriveOpener {
public:
    explicit ScopedDriveOpener(DriveOpener opener) : previous_(SetDriveOpener(std::move(opener))) {}
    ~ScopedDriveOpener() { SetDriveOpener(std::move(previous_)); }
    ScopedDriveOpener(const ScopedDriveOpener&) = delete;
    ScopedDriveOpener& operator=(const ScopedDriveOpener&) = delete;

private:
    DriveOpener previous_;
};

// Sets (or, with nullopt, unsets) an environment variable for the guard's life.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The progress and cancel events a scan routine opens, as the scan runner makes them.
class ScopedScanEvents {
public:
    ScopedScanEvents() : progress(CreateNamedEvent(kProgressEventName)), cancel(CreateNamedEvent(kCancelEventName)) {}
    ~ScopedScanEvents() {
        CloseNamedEvent(kProgressEventName);
        CloseNamedEvent(kCancelEventName);
    }
    ScopedScanEvents(const ScopedScanEvents&) = delete;
    ScopedScanEvents& operator=(const ScopedScanEvents&) = delete;
    std::shared_ptr<AutoResetEvent> progress, cancel;
};

}  // namespace corvanta::testkit
