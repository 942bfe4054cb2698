#include "storage/rescue_maps.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace corvanta {

namespace {

// A mapfile of a huge, badly damaged drive is a few MiB; more is no mapfile.
constexpr uint64_t kMaxMapBytes = 256ull << 20;

std::string PathVariable(uint32_t drive) { return "CORVANTA_MAP_" + std::to_string(drive); }
std::string IdentityVariable(uint32_t drive) { return "CORVANTA_MAP_ID_" + std::to_string(drive); }

std::mutex mapsMutex;
std::map<uint32_t, std::shared_ptr<const RescueMap>> readMaps;

std::shared_ptr<const RescueMap> ReadMapFile(const std::string& path, std::string& error, std::vector<std::string>* notes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": no such mapfile";
        return nullptr;
    }
    if (uint64_t(st.st_size) > kMaxMapBytes) {
        error = path + ": too large for a ddrescue mapfile";
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(size_t(st.st_size), '\0');
    if (!in.read(text.data(), std::streamsize(text.size()))) {
        error = path + ": cannot be read";
        return nullptr;
    }
    std::string why;
    auto map = RescueMap::Parse(text, why, notes);
    if (!map) {
        error = path + ": " + why;
        return nullptr;
    }
    return std::make_shared<const RescueMap>(std::move(*map));
}

}  // namespace

std::string RescueMapPath(uint32_t drive) {
    const char* path = std::getenv(PathVariable(drive).c_str());
    return path ? path : "";
}

std::string MapFileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + ":" + std::to_string(uint64_t(st.st_ctim.tv_sec) * 1000000000ull + uint64_t(st.st_ctim.tv_nsec)) +
           ":" + std::to_string(st.st_ino);
}

namespace {

std::string AddMapLocked(uint32_t drive, const std::string& drivePath, const std::string& path, std::vector<std::string>* notes) {
    struct stat st {};
    if (!drivePath.empty() && ::stat(drivePath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return drivePath + " is a folder: a rescue map goes with an image or a device";
    const std::string identity = MapFileIdentity(path);
    std::string error;
    std::vector<std::string> odd;
    auto map = ReadMapFile(path, error, &odd);
    if (!map) return error;
    for (const std::string& o : odd)
        if (notes) notes->push_back(path + ": " + o);
    // The image and its map must describe the same bytes.
    if (!drivePath.empty() && ::stat(drivePath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        uint64_t(st.st_size) != map->End() && notes)
        notes->push_back(path + ": the map covers " + std::to_string(map->End()) + " bytes, the image " + drivePath +
                         " holds " + std::to_string(st.st_size) +
                         (map->End() < uint64_t(st.st_size) ? " (what the map does not cover reads as unrescued)" : ""));
    readMaps[drive] = map;
    setenv(PathVariable(drive).c_str(), path.c_str(), 1);
    setenv(IdentityVariable(drive).c_str(), identity.c_str(), 1);
    return {};
}

}  // namespace

std::string SetRescueMaps(const std::vector<std::string>& drivePaths, const std::vector<std::string>& mapPaths,
                          std::vector<std::string>* notes) {
    std::lock_guard lock(mapsMutex);
    readMaps.clear();
    for (uint32_t d = 0; d < 1000; ++d) {
        unsetenv(PathVariable(d).c_str());
        unsetenv(IdentityVariable(d).c_str());
    }
    for (size_t d = 0; d < mapPaths.size(); ++d) {
        if (mapPaths[d].empty()) continue;
        if (std::string why = AddMapLocked(uint32_t(d), d < drivePaths.size() ? drivePaths[d] : std::string(), mapPaths[d], notes);
            !why.empty())
            return why;
    }
    return {};
}

std::string AddRescueMap(uint32_t drive, const std::string& drivePath, const std::string& mapPath,
                         std::vector<std::string>* notes) {
    std::lock_guard lock(mapsMutex);
    return AddMapLocked(drive, drivePath, mapPath, notes);
}

std::string RereadRescueMaps(const std::vector<std::string>& before, const std::vector<std::string>& after,
                             std::vector<std::string>* notes) {
    std::map<std::string, std::string> mapOfPath;
    for (size_t d = 0; d < before.size(); ++d)
        if (std::string map = RescueMapPath(uint32_t(d)); !map.empty() && !before[d].empty()) mapOfPath[before[d]] = map;
    std::lock_guard lock(mapsMutex);
    readMaps.clear();
    for (uint32_t d = 0; d < 1000; ++d) {
        unsetenv(PathVariable(d).c_str());
        unsetenv(IdentityVariable(d).c_str());
    }
    // Each drive on its own: a map that cannot be read now stays its drive's, so that
    // the drive is refused with the reason rather than read as if all were rescued.
    std::string problems;
    for (size_t d = 0; d < after.size(); ++d) {
        auto it = mapOfPath.find(after[d]);
        if (it == mapOfPath.end()) continue;
        if (std::string why = AddMapLocked(uint32_t(d), after[d], it->second, notes); !why.empty()) {
            setenv(PathVariable(uint32_t(d)).c_str(), it->second.c_str(), 1);
            setenv(IdentityVariable(uint32_t(d)).c_str(), "", 1);
            problems += (problems.empty() ? "" : "; ") + why;
        }
    }
    return problems;
}

std::shared_ptr<const RescueMap> RescueMapOf(uint32_t drive, std::string* error) {
    std::lock_guard lock(mapsMutex);
    if (auto it = readMaps.find(drive); it != readMaps.end()) return it->second;
    const char* path = std::getenv(PathVariable(drive).c_str());
    if (!path || !*path) return nullptr;
    const char* then = std::getenv(IdentityVariable(drive).c_str());
    const std::string now = MapFileIdentity(path);
    if (then && now != then) {
        if (error)
            *error = std::string("the rescue map ") + path + " of drive " + std::to_string(drive) +
                     " has changed since it was given (is ddrescue still running?); give it again when ddrescue has ended";
        return nullptr;
    }
    std::string why;
    auto map = ReadMapFile(path, why, nullptr);
    if (!map) {
        if (error) *error = why;
        return nullptr;
    }
    readMaps[drive] = map;
    return map;
}

}  // namespace corvanta
