#pragma once
// What makes a path the drive that was listed: a loop device can be detached and
// its number given to another image, a USB disk pulled and another take its name.
// A block device is its device number, size and disk sequence number (and for a
// loop device its backing file); an image file its inode and size; a folder of disk
// files its device and inode, and the names and inodes of what it holds.

#include <string>

namespace corvanta {

// Empty when the path cannot be examined.
std::string DriveIdentity(const std::string& path, const std::string& sysfsRoot = "/sys");

}  // namespace corvanta
