#pragma once
// The disk (or partition of a disk) that serve and the conversions read in place:
// scanned, located as a saver line, checked before anything starts.

#include <string>

#include <optional>

#include "access/disk_address.h"
#include "access/disk_reader.h"
#include "cli/context.h"

namespace corvanta::cli {

struct ServedNode {
    int exit = kExitOk;  // not kExitOk: refused (already said)
    DiskAddress address;
    std::optional<ByteWindow> window;  // a partition; none: the whole disk
    std::string fileStem;  // "VHD003", "VHD003-partition-000"
    std::string name;      // "VHD 003", "VHD 003 Partition 000"
    bool parentMissing = false;
    std::vector<std::string> warnings;  // read, but perhaps not as it was: exports end with 3
    bool lessThanHeld = false;          // the scan could not read parts of the drive (said)
};

// NODE D/R/V or D/R/V/P of the scanned drive map. A QCOW2 disk is refused (qemu
// reads its container itself: export volume).
ServedNode LocateServedNode(const std::string& nodeText, const ScanOptions& scan, bool zeros);

}  // namespace corvanta::cli
