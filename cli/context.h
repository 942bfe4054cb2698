#pragma once
// What every command of corvanta-cli shares: global options and the opened drives.

#include <memory>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta::cli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitUnreadable = 3, kExitInterrupted = 130 };

struct GlobalOptions {
    std::vector<std::string> drives;
    bool trace = false;
    bool json = false;
};

// Opens every drive of the map (or of the machine) into a table of 50 records.
// Drives that fail to open are reported on standard error; `anyFailed` tells.
struct OpenedDrives {
    std::unique_ptr<StorageTable> table = std::make_unique<StorageTable>(kDefaultMaxOpenedStorages);
    bool anyFailed = false;
};
OpenedDrives OpenAllDrives();

// One-line error on standard error, prefixed with the program name.
void PrintError(const std::string& message);

int RunDrives(const GlobalOptions& options);

}  // namespace corvanta::cli
