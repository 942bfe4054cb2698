#pragma once
// The machine's mounted file systems, as the "My Computer" branch and the local
// drive page show them.

#include <string>
#include <vector>

#include "tree/storage_tree.h"

namespace corvanta {

struct LocalDriveRoots {
    std::string mounts = "/proc/self/mounts";
    std::string sysfs = "/sys";
    std::string byUuid = "/dev/disk/by-uuid";
};

// File systems on a block device, network and RAM file systems, in mount order.
std::vector<LocalDriveFacts> ListLocalDrives(const LocalDriveRoots& roots = {});

}  // namespace corvanta
