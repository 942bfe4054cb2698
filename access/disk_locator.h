#pragma once
// Where a listed disk is, as a VHD saver line says it: the words after the count
// (its line and its parents' lines). The mount, the NBD plugin and the conversions
// find the disk from it exactly as the saver would, without a scan.

#include <optional>
#include <string>

#include "export/sibling_arguments.h"
#include "storage/records.h"

namespace corvanta {

struct DiskLocator {
    bool ok = false;
    std::string text;   // "VHD003.img /- differencing 0 1 1 0 77824 8192 VHD004.img …"
    std::string error;  // why the disk cannot be located
};

// The disk at position v of repository r. A QCOW2 disk is located as its container
// (a `raw` line for its volume or file).
DiskLocator LocateDisk(const HardDriveInfo& drive, int r, int v);

// The locator's lines, read back as the saver reads its own.
std::optional<VhdSaverJob> ParseLocator(const std::string& text, std::string& error);

}  // namespace corvanta
