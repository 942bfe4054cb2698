#pragma once
// Recovering onto the disk being recovered destroys what is being saved: an output
// file must not be a source drive, nor lie on a file system of a source drive.

#include <string>
#include <vector>

namespace corvanta {

// Empty when writing outputPath touches none of the source drives (every drive of
// the drive map, in drive-number order); else why it would, naming the drive.
std::string CheckOutputAgainstSources(const std::string& outputPath, const std::vector<std::string>& sourcePaths,
                                      const std::string& sysfsRoot = "/sys");

}  // namespace corvanta
