#pragma once
// Recovering onto the disk being recovered destroys what is being saved: an output
// file must not be a source drive, nor lie on a file system of a source drive.

#include <string>
#include <vector>

namespace corvanta {

// Empty when writing outputPath touches none of the source drives (every drive of
// the drive map, in drive-number order); else why it would, naming the drive.
// Everything under the output (its device or its file system's, the disk of a
// partition, a loop device's backing file, the disks under device-mapper and md, and
// for a device sysfs does not know, such as btrfs, overlayfs or NFS, what
// `mountInfo` says it is mounted from) is compared with everything under each
// source: one object under both refuses the output.
std::string CheckOutputAgainstSources(const std::string& outputPath, const std::vector<std::string>& sourcePaths,
                                      const std::string& sysfsRoot = "/sys",
                                      const std::string& mountInfo = "/proc/self/mountinfo");

}  // namespace corvanta
