#pragma once
// Shared set-up of the fuzz harnesses: quiet notices, the scan events, a drive
// number that opens the fuzz input.

#include <cstdint>
#include <memory>
#include <vector>

#include "scan/protocol.h"
#include "storage/drive.h"
#include "storage/drive_access.h"
#include "storage/notice.h"

namespace corvanta::fuzz {

inline void QuietOnce() {
    static bool done = [] {
        SetNoticeHandler([](const std::string&, const std::string&) {});
        return true;
    }();
    (void)done;
}

// Drive 0 reads the input; the events exist as a scan's controller would make them.
struct InputDrive {
    std::shared_ptr<std::vector<uint8_t>> bytes;
    std::shared_ptr<AutoResetEvent> progress = CreateNamedEvent(kProgressEventName);
    std::shared_ptr<AutoResetEvent> cancel = CreateNamedEvent(kCancelEventName);
    InputDrive(const uint8_t* data, size_t size) : bytes(std::make_shared<std::vector<uint8_t>>(data, data + size)) {
        QuietOnce();
        auto shared = bytes;
        SetDriveOpener([shared](uint32_t, std::string*) -> std::unique_ptr<Drive> {
            return std::make_unique<MemoryDrive>(shared);
        });
    }
    ~InputDrive() { SetDriveOpener(nullptr); }
};

}  // namespace corvanta::fuzz
