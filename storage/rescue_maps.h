#pragma once
// The rescue maps given with drives (--map after a --drive). A front end publishes
// each as CORVANTA_MAP_N (its path) and CORVANTA_MAP_ID_N (what the file was when it
// was read: size, change time and inode); every process reads a drive's map once,
// and one whose file has changed since (ddrescue still running) is refused.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/rescue_map.h"

namespace corvanta {

// Reads and checks the maps, one per drive of the map given ("" for a drive without
// one), and publishes them. Empty, or why a map cannot be used ("map.txt: line 7: …").
// `notes` gets what is odd but readable (a map that ends before or after its image,
// blocks that overlap or leave gaps).
std::string SetRescueMaps(const std::vector<std::string>& drivePaths, const std::vector<std::string>& mapPaths,
                          std::vector<std::string>* notes = nullptr);

// The same for one drive added later (Open Device), the others' maps kept.
std::string AddRescueMap(uint32_t drive, const std::string& drivePath, const std::string& mapPath,
                         std::vector<std::string>* notes = nullptr);

// After the drives were listed anew (`before`: the paths by their old numbers, `after`:
// by their new ones): each drive's map read again (ddrescue may have added to it) and
// published under the drive's new number. Empty, or why maps cannot be used: such a
// map stays its drive's, and the drive is then refused with the reason.
std::string RereadRescueMaps(const std::vector<std::string>& before, const std::vector<std::string>& after,
                             std::vector<std::string>* notes = nullptr);

// Drive N's map, read once per process; null when the drive has none. With a map
// that changed or cannot be read, null and `error` says why.
std::shared_ptr<const RescueMap> RescueMapOf(uint32_t drive, std::string* error = nullptr);

// The map published for drive N, or empty.
std::string RescueMapPath(uint32_t drive);

// The file's identity as published: "SIZE:CTIME_NS:INODE", or empty when it is gone.
std::string MapFileIdentity(const std::string& path);

}  // namespace corvanta
