/*
 * Turns the mount table into drive records in one pass. Each line is split into source, target and
 * type, and is kept only for a block device, a network or a RAM file system whose target is not
 * listed yet. A kept line gets a drive type, sizes from statvfs and, on a block device, a serial
 * taken from the UUID links. A size or serial that cannot be learnt does not drop the drive.
 */
#include "pages/local_drives.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace corvanta {

namespace fs = std::filesystem;

namespace {

// /proc/self/mounts writes spaces and the like as octal escapes.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Three more characters must follow the backslash, so a shorter tail is copied as it
        // stands. For \040 the loop gives 0, then 4, then 4 * 8 + 0 = 32, a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + size_t(k)];
                if (c < '0' || c > '7') ok = false;
                v = v * 8 + (c - '0');
            }
            if (ok) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool Among(const std::string& type, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (type == n) return true;
    return false;
}

std::string ReadLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The removable flag of a block device's disk (a partition asks its disk).
bool Removable(const std::string& device, const std::string& sysfs) {
    std::string name = fs::path(device).filename().string();
    fs::path entry = fs::path(sysfs) / "class" / "block" / name;
    std::error_code ec;
    // In sysfs a partition's directory lies inside its disk's, and the removable file is the
    // disk's. The link is resolved first, as the parent of class/block/sdb1 itself is just
    // class/block.
    if (fs::exists(entry / "partition", ec)) entry = fs::canonical(entry, ec).parent_path();
    return ReadLine(entry / "removable") == "1";
}

// The first 8 hex digits of the file system's UUID, where /dev/disk/by-uuid names it.
bool SerialOf(const std::string& device, const std::string& byUuid, uint32_t& serial) {
    std::error_code ec;
    // Both sides are resolved to real paths, since the entries of the UUID folder are links and
    // the mount source may be one too.
    fs::path target = fs::canonical(device, ec);
    if (ec) return false;
    for (const auto& link : fs::directory_iterator(byUuid, ec)) {
        std::error_code e2;
        if (fs::canonical(link.path(), e2) != target) continue;
        std::string hex;
        // Dashes are skipped: 1234-ABCD gives 0x1234ABCD. A name with fewer than 8 hex digits
        // gives no serial.
        for (char c : link.path().filename().string())
            if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 8) hex += c;
        if (hex.size() < 8) return false;
        serial = uint32_t(std::stoul(hex, nullptr, 16));
        return true;
    }
    return false;
}

}  // namespace

std::vector<LocalDriveFacts> ListLocalDrives(const LocalDriveRoots& roots) {
    std::vector<LocalDriveFacts> drives;
    std::ifstream in(roots.mounts);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string source, target, type;
        if (!(fields >> source >> target >> type)) continue;
        source = Unescape(source);
        target = Unescape(target);
        const bool network = Among(type, {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "sshfs", "9p"});
        const bool ram = Among(type, {"tmpfs", "ramfs"});
        struct stat st {};
        const bool onBlockDevice = source.rfind("/dev/", 0) == 0 && ::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
        if (!onBlockDevice && !network && !ram) continue;
        // A folder mounted over twice (/dev/shm is, on many systems) is one drive.
        if (std::any_of(drives.begin(), drives.end(), [&](const LocalDriveFacts& d) { return d.rootPath == target; }))
            continue;

        LocalDriveFacts d;
        d.rootPath = target;
        std::string name = fs::path(source).filename().string();
        // The first match wins, so the order matters: an optical disc is also on a block device
        // and would otherwise end as 2 or 3.
        if (name.rfind("sr", 0) == 0 || Among(type, {"iso9660", "udf"})) d.driveType = 5;
        else if (network) d.driveType = 4;
        else if (ram) d.driveType = 6;
        else if (onBlockDevice && Removable(source, roots.sysfs)) d.driveType = 2;
        else d.driveType = 3;
        d.volumeInfoKnown = true;
        d.fileSystem = type;
        struct statvfs vfs {};
        if (::statvfs(target.c_str(), &vfs) == 0) {
            d.sizeKnown = true;
            // f_blocks counts units of f_frsize bytes: 1000 blocks of 4096 bytes make 8000
            // sectors.
            d.sectorCount = uint64_t(vfs.f_blocks) * vfs.f_frsize / 512;
            d.freeSectors = uint64_t(vfs.f_bfree) * vfs.f_frsize / 512;
        }
        if (onBlockDevice) d.serialKnown = SerialOf(source, roots.byUuid, d.serial);
        drives.push_back(std::move(d));
    }
    return drives;
}

}  // namespace corvanta
