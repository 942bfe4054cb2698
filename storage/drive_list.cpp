#include "storage/drive_list.h"

#include "storage/drive_identity.h"
#include "storage/md_arrays.h"
#include "storage/text_split.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace corvanta {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> SplitRuns(const std::string& s) {
    std::vector<std::string> runs;
    for (size_t i = 0; i < s.size();) {
        size_t j = i + 1;
        bool digit = std::isdigit(static_cast<unsigned char>(s[i]));
        while (j < s.size() && bool(std::isdigit(static_cast<unsigned char>(s[j]))) == digit) ++j;
        runs.push_back(s.substr(i, j - i));
        i = j;
    }
    return runs;
}

int CompareRuns(const std::string& a, const std::string& b) {
    bool da = std::isdigit(static_cast<unsigned char>(a[0]));
    bool db = std::isdigit(static_cast<unsigned char>(b[0]));
    if (da != db) return da ? -1 : 1;
    if (da) {
        std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        int c = x.compare(y);
        if (c != 0) return c;
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

std::string ReadFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

bool Excluded(const std::string& name) {
    static const char* prefixes[] = {"ram", "zram", "dm-", "md", "sr", "fd"};
    for (const char* p : prefixes)
        if (name.rfind(p, 0) == 0) return true;
    return false;
}

std::mutex mapMutex;
std::vector<std::string> driveMap;

// md arrays whose members are listed follow the drives, one drive each.
void AppendArrays(std::vector<std::string>& paths) {
    for (const MdArrayFacts& array : FindMdArrays(paths)) {
        std::string path = MdArrayPath(array.uuid);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
}

}  // namespace

bool DeviceNameLess(const std::string& a, const std::string& b) {
    auto ra = SplitRuns(a), rb = SplitRuns(b);
    for (size_t i = 0; i < ra.size() && i < rb.size(); ++i) {
        int c = CompareRuns(ra[i], rb[i]);
        if (c != 0) return c < 0;
    }
    return ra.size() < rb.size();
}

std::vector<std::string> ListBlockDevices(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::path block = fs::path(sysfsRoot) / "block";
    for (const auto& entry : fs::directory_iterator(block, ec)) {
        std::string name = entry.path().filename().string();
        if (Excluded(name)) continue;
        fs::path dir = entry.path();
        if (fs::exists(dir / "partition", ec)) continue;
        if (name.rfind("loop", 0) == 0 && ReadFirstLine(dir / "loop" / "backing_file").empty()) continue;
        std::string size = ReadFirstLine(dir / "size");
        if (size.empty() || std::strtoull(size.c_str(), nullptr, 10) == 0) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), DeviceNameLess);
    std::vector<std::string> paths;
    for (const auto& n : names) paths.push_back((fs::path(devRoot) / n).string());
    return paths;
}

std::string BlockDeviceModel(const std::string& devicePath, const std::string& sysfsRoot) {
    std::error_code ec;
    if (!fs::is_block_file(devicePath, ec)) return {};
    const fs::path device = fs::path(sysfsRoot) / "class" / "block" / fs::canonical(devicePath, ec).filename() / "device";
    if (ec) return {};
    std::string text;
    for (const char* field : {"vendor", "model"}) {
        std::string value = ReadFirstLine(device / field);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        size_t start = value.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        text += (text.empty() ? "" : " ") + value.substr(start);
    }
    return text;
}

std::vector<std::string> ParseDriveMap(const std::string& text) {
    std::vector<std::string> paths;
    for (auto& piece : SplitOn(text, ':'))
        if (!piece.empty()) paths.push_back(std::move(piece));
    return paths;
}

namespace {
constexpr const char* kCountVariable = "CORVANTA_DRIVE_COUNT";
constexpr const char* kSourcesVariable = "CORVANTA_SOURCE_DRIVES";
constexpr size_t kMaxPublishedDrives = 1000;
std::string DriveVariable(size_t i) { return "CORVANTA_DRIVE_" + std::to_string(i); }
std::string IdentityVariable(size_t i) { return "CORVANTA_DRIVE_ID_" + std::to_string(i); }

bool mapGiven = false;         // from --drive
std::vector<std::string> added;  // opened by a person's choice (AddDrivePath): kept by Refresh
bool publishedByUs = false;    // the published map is this process's own listing
std::vector<std::string> MachineDrives() { return ListBlockDevices(); }
DriveLister lister = MachineDrives;

// Publishes the map with each drive's identity; a drive whose path is unchanged
// keeps the identity it was listed with.
void PublishWithIdentities(const std::vector<std::string>& paths) {
    std::vector<std::string> before = PublishedDriveMap().value_or(std::vector<std::string>{});
    for (size_t i = 0; i < paths.size(); ++i) {
        const char* old = std::getenv(IdentityVariable(i).c_str());
        if (i < before.size() && before[i] == paths[i] && old && *old) continue;
        std::string identity = DriveIdentity(paths[i]);
        if (identity.empty()) unsetenv(IdentityVariable(i).c_str());
        else setenv(IdentityVariable(i).c_str(), identity.c_str(), 1);
    }
    for (size_t i = paths.size(); i < before.size(); ++i) unsetenv(IdentityVariable(i).c_str());
    PublishDriveMap(paths);
}

void ForgetIdentities() {
    if (auto old = PublishedDriveMap())
        for (size_t i = 0; i < old->size(); ++i) unsetenv(IdentityVariable(i).c_str());
}

}  // namespace

void SetDriveMap(std::vector<std::string> paths) {
    AppendArrays(paths);
    std::lock_guard lock(mapMutex);
    mapGiven = !paths.empty();
    driveMap = std::move(paths);
    publishedByUs = false;
}

void ApplyDriveMap(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    SetDriveMap(paths);
    std::lock_guard lock(mapMutex);
    ForgetIdentities();
    PublishWithIdentities(driveMap);
    publishedByUs = true;
}

bool DriveMapGiven() {
    std::lock_guard lock(mapMutex);
    return mapGiven;
}

std::vector<std::string> ListDrives() {
    std::lock_guard lock(mapMutex);
    if (mapGiven) return driveMap;
    std::vector<std::string> fresh;
    if (auto published = PublishedDriveMap(); published && !publishedByUs) fresh = *published;  // a parent's
    else if (const char* env = std::getenv("CORVANTA_DRIVES"); env && *env) fresh = ParseDriveMap(env);
    else fresh = lister();
    // Drives listed before keep their numbers; new ones follow them, then the paths a
    // person added.
    fresh.insert(fresh.end(), added.begin(), added.end());
    for (auto& path : fresh)
        if (std::find(driveMap.begin(), driveMap.end(), path) == driveMap.end()) driveMap.push_back(std::move(path));
    AppendArrays(driveMap);
    PublishWithIdentities(driveMap);
    publishedByUs = true;
    return driveMap;
}

void ForgetDriveListing() {
    ForgetMdSuperblocks();
    std::lock_guard lock(mapMutex);
    ForgetIdentities();
    if (!mapGiven) {
        driveMap.clear();
        return;
    }
    for (const auto& path : added)
        if (std::find(driveMap.begin(), driveMap.end(), path) == driveMap.end()) driveMap.push_back(path);
    // A given map keeps its paths; what they are now is taken as listed anew.
    if (publishedByUs) PublishWithIdentities(driveMap);
}

std::vector<std::string> CurrentDrivePaths() {
    {
        std::lock_guard lock(mapMutex);
        if (!driveMap.empty()) return driveMap;
    }
    if (auto published = PublishedDriveMap()) return *published;
    if (const char* env = std::getenv("CORVANTA_DRIVES"); env && *env) return ParseDriveMap(env);
    return ListBlockDevices();
}

void PublishDriveMap(const std::vector<std::string>& paths) {
    // Variables of an earlier, longer map must not linger behind the new count.
    if (auto old = PublishedDriveMap())
        for (size_t i = paths.size(); i < old->size(); ++i) unsetenv(DriveVariable(i).c_str());
    for (size_t i = 0; i < paths.size(); ++i) setenv(DriveVariable(i).c_str(), paths[i].c_str(), 1);
    setenv(kCountVariable, std::to_string(paths.size()).c_str(), 1);
}

std::optional<std::vector<std::string>> PublishedDriveMap() {
    const char* count = std::getenv(kCountVariable);
    if (!count) return std::nullopt;
    std::string text = count;
    std::vector<std::string> paths;
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return paths;
    size_t n = std::min<size_t>(std::stoul(text), kMaxPublishedDrives);
    for (size_t i = 0; i < n; ++i) {
        // A missing variable keeps its number as a drive that cannot be opened.
        const char* path = std::getenv(DriveVariable(i).c_str());
        paths.push_back(path ? path : "");
    }
    return paths;
}

std::string PublishedDriveIdentity(size_t drive) {
    const char* identity = std::getenv(IdentityVariable(drive).c_str());
    return identity ? identity : "";
}

bool StillTheListedDrive(size_t drive, const std::string& path, std::string& why) {
    // Only a published drive of that path carries an identity to check.
    auto published = PublishedDriveMap();
    if (!published || drive >= published->size() || (*published)[drive] != path) return true;
    std::string then = PublishedDriveIdentity(drive);
    if (then.empty()) return true;
    std::string now = DriveIdentity(path);
    if (now == then) return true;
    why = path + " is no longer the drive that was listed as drive " + std::to_string(drive) + " (then: " + then +
          "; now: " + (now.empty() ? std::string("gone") : now) + "); list the drives again (Refresh) and scan it anew";
    return false;
}

void PublishSourceDrives(const std::vector<size_t>& drives) {
    std::string text;
    for (size_t d : drives) text += (text.empty() ? "" : ",") + std::to_string(d);
    setenv(kSourcesVariable, text.c_str(), 1);
}

std::optional<std::vector<size_t>> PublishedSourceDrives() {
    const char* text = std::getenv(kSourcesVariable);
    if (!text) return std::nullopt;
    std::vector<size_t> drives;
    for (const auto& piece : SplitOn(text, ',')) {
        if (piece.empty() || piece.size() > 4 || piece.find_first_not_of("0123456789") != std::string::npos) continue;
        drives.push_back(std::stoul(piece));
    }
    return drives;
}

std::vector<std::string> SourceDrivePaths() {
    std::vector<std::string> all = CurrentDrivePaths();
    const char* text = std::getenv(kSourcesVariable);
    if (!text) return all;
    std::vector<std::string> sources(all.size());
    for (const auto& piece : SplitOn(text, ',')) {
        if (piece.empty() || piece.size() > 4 || piece.find_first_not_of("0123456789") != std::string::npos) return all;
        size_t d = std::stoul(piece);
        if (d < all.size()) sources[d] = all[d];
    }
    return sources;
}

size_t AddDrivePath(const std::string& path) {
    (void)ListDrives();  // the listing pinned first
    std::lock_guard lock(mapMutex);
    auto at = std::find(driveMap.begin(), driveMap.end(), path);
    if (at != driveMap.end()) return size_t(at - driveMap.begin());
    if (std::find(added.begin(), added.end(), path) == added.end()) added.push_back(path);
    driveMap.push_back(path);
    const size_t number = driveMap.size() - 1;
    AppendArrays(driveMap);  // a member added may complete an array
    PublishWithIdentities(driveMap);
    publishedByUs = true;
    return number;
}

std::vector<std::string> MachineDrivesNotListed() {
    std::vector<std::string> listed = ListDrives(), out;
    DriveLister list;
    {
        std::lock_guard lock(mapMutex);
        list = lister;
    }
    for (auto& path : list())
        if (std::find(listed.begin(), listed.end(), path) == listed.end()) out.push_back(std::move(path));
    return out;
}

DriveLister SetDriveLister(DriveLister replacement) {
    std::lock_guard lock(mapMutex);
    DriveLister old = lister;
    lister = replacement ? replacement : MachineDrives;
    return old;
}

}  // namespace corvanta
