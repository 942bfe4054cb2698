#include "cli/context.h"

#include <cstdio>

#include "storage/drive_access.h"

namespace corvanta::cli {

void PrintError(const std::string& message) { std::fprintf(stderr, "corvanta-cli: %s\n", message.c_str()); }

OpenedDrives OpenAllDrives() {
    OpenedDrives opened;
    std::vector<DriveOpenFailure> failures;
    opened.table->driveCount = EnumerateHardDrives(*opened.table, &failures);
    for (const auto& f : failures) PrintError("cannot open drive " + std::to_string(f.driveNumber) + ": " + f.error);
    opened.anyFailed = !failures.empty();
    return opened;
}

}  // namespace corvanta::cli
