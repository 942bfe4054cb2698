#include "storage/rescue_maps.h"
#include "export/source_guard.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "storage/text_split.h"

namespace corvanta {

namespace {

namespace fs = std::filesystem;

std::string BlockKey(dev_t device) { return "b" + std::to_string(major(device)) + ":" + std::to_string(minor(device)); }
std::string FileKey(const struct stat& st) { return "f" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

bool ReadDevNumber(const fs::path& file, dev_t& device) {
    std::ifstream in(file);
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return false;
    device = makedev(maj, min);
    return true;
}

struct Roots {
    std::string sysfs;
    std::string mountInfo;
};

void Underneath(dev_t device, const Roots& roots, std::set<std::string>& out, int depth = 0);

// The mount table writes a space, tab, line feed or backslash as \ and three octal digits.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + long(i) + 1, text.begin() + long(i) + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A device number sysfs does not know (btrfs subvolumes, overlayfs, NFS): what the
// mount table says it is mounted from.
void MountedFrom(dev_t device, const Roots& roots, std::set<std::string>& out, int depth) {
    std::ifstream in(roots.mountInfo);
    const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::vector<std::string> fields = SplitOn(line, ' ');
        if (fields.size() < 3 || fields[2] != number) continue;
        auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash == fields.end() || fields.end() - dash < 3) continue;
        std::vector<std::string> paths = {Unescaped(*(dash + 2))};
        if (fields.end() - dash >= 4)
            for (const std::string& option : SplitOn(*(dash + 3), ','))
                for (const char* key : {"upperdir=", "lowerdir=", "workdir="})
                    if (option.rfind(key, 0) == 0)
                        for (const std::string& dir : SplitOn(option.substr(std::strlen(key)), ':'))
                            paths.push_back(Unescaped(dir));
        for (const std::string& path : paths) {
            struct stat st {};
            if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0) continue;
            Underneath(S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev, roots, out, depth + 1);
        }
    }
}

// Everything whose bytes a block device's bytes are: itself, the whole disk of a
// partition, the backing file of a loop device (and what a backing device is),
// the disks under a device-mapper or md device. Writing to any of them, or to the
// device, may write into the others.
void Underneath(dev_t device, const Roots& roots, std::set<std::string>& out, int depth) {
    if (depth > 16 || !out.insert(BlockKey(device)).second) return;
    fs::path entry = fs::path(roots.sysfs) / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code ec;
    if (!fs::exists(entry, ec)) {
        MountedFrom(device, roots, out, depth);
        return;
    }
    dev_t disk;
    if (fs::exists(entry / "partition", ec) && ReadDevNumber(entry / ".." / "dev", disk))
        Underneath(disk, roots, out, depth + 1);
    std::ifstream backing(entry / "loop" / "backing_file");
    std::string file;
    if (std::getline(backing, file) && !file.empty()) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            if (S_ISBLK(st.st_mode)) Underneath(st.st_rdev, roots, out, depth + 1);
            else out.insert(FileKey(st));
        }
    }
    for (const auto& slave : fs::directory_iterator(entry / "slaves", ec)) {
        dev_t under;
        if (ReadDevNumber(slave.path() / "dev", under)) Underneath(under, roots, out, depth + 1);
    }
}

// What a source drive is made of: an image file, a device and what lies under it,
// or for a folder of disk files, the file system that holds them.
std::set<std::string> SourceObjects(const struct stat& src, const Roots& roots) {
    std::set<std::string> objects;
    if (S_ISBLK(src.st_mode)) Underneath(src.st_rdev, roots, objects);
    else if (S_ISDIR(src.st_mode)) Underneath(src.st_dev, roots, objects);
    else objects.insert(FileKey(src));
    return objects;
}

std::optional<std::string> Shared(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const auto& x : a)
        if (b.count(x)) return x;
    return std::nullopt;
}

// Whether `path` is the folder `folder` or lies below it (its parents followed up to /).
bool WithinFolder(const std::string& path, const struct stat& folder) {
    std::string at = path;
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0) return false;
        if (st.st_dev == folder.st_dev && st.st_ino == folder.st_ino) return true;
        struct stat parent {};
        const std::string up = at + "/..";
        if (::stat(up.c_str(), &parent) != 0 || (parent.st_dev == st.st_dev && parent.st_ino == st.st_ino)) return false;
        at = up;
    }
    return false;
}

}  // namespace

std::string CheckOutputAgainstSources(const std::string& outputPath, const std::vector<std::string>& sources,
                                      const std::string& sysfsRoot, const std::string& mountInfo) {
    const Roots roots{sysfsRoot, mountInfo};
    struct stat output {};
    bool outputExists = ::stat(outputPath.c_str(), &output) == 0;
    bool outputDevice = outputExists && S_ISBLK(output.st_mode);
    struct stat folder {};
    if (!outputDevice && ::stat(FolderOf(outputPath).c_str(), &folder) != 0) return {};  // the write itself will report it

    // What writing the output writes into: a device and everything under it, or a
    // file, its file system's device and everything under that.
    std::set<std::string> written;
    if (outputDevice) {
        Underneath(output.st_rdev, roots, written);
    } else {
        Underneath(folder.st_dev, roots, written);
        if (outputExists) written.insert(FileKey(output));
    }
    // A drive's rescue map is read as part of it: never an output either.
    for (size_t n = 0; n < sources.size() && outputExists; ++n) {
        struct stat map {};
        const std::string mapPath = RescueMapPath(uint32_t(n));
        if (!mapPath.empty() && ::stat(mapPath.c_str(), &map) == 0 && map.st_dev == output.st_dev &&
            map.st_ino == output.st_ino)
            return outputPath + " is the rescue map of drive " + std::to_string(n) + " (" + mapPath + ")";
    }
    for (size_t n = 0; n < sources.size(); ++n) {
        const std::string& source = sources[n];
        const std::string drive = "the source drive " + std::to_string(n) + " (" + source + ")";
        struct stat src {};
        if (source.empty() || ::stat(source.c_str(), &src) != 0) continue;
        // A folder of image files is the source, not its whole file system: outputs may
        // go to other folders of it (often the only large disk there is).
        if (S_ISDIR(src.st_mode)) {
            if (WithinFolder(outputDevice ? outputPath : FolderOf(outputPath), src))
                return outputPath + " lies inside " + drive;
            continue;
        }
        if (outputExists && output.st_dev == src.st_dev && output.st_ino == src.st_ino)
            return outputPath + " is " + drive + " itself";
        if (outputDevice && S_ISBLK(src.st_mode) && output.st_rdev == src.st_rdev)
            return outputPath + " is " + drive + " itself";
        // Anything under both: a partition of the source or of its disk, a loop device
        // onto the source or onto its image file, a file system on any of these.
        if (auto shared = Shared(SourceObjects(src, roots), written))
            return outputPath + (outputDevice ? " is a part of, or lies under, " : " lies on a file system of ") + drive +
                   ", or of what lies under it (both reach " + (shared->front() == 'f' ? "file " : "device ") +
                   shared->substr(1) + ")";
    }
    return {};
}

}  // namespace corvanta
