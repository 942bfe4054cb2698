#include "export/source_guard.h"

#include <climits>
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

// Everything whose bytes a block device's bytes are: itself, the whole disk of a
// partition, the backing file of a loop device (and what a backing device is),
// the disks under a device-mapper or md device. Writing to any of them, or to the
// device, may write into the others.
void Underneath(dev_t device, const std::string& sysfsRoot, std::set<std::string>& out, int depth = 0) {
    if (depth > 16 || !out.insert(BlockKey(device)).second) return;
    fs::path entry = fs::path(sysfsRoot) / "dev" / "block" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code ec;
    dev_t disk;
    if (fs::exists(entry / "partition", ec) && ReadDevNumber(entry / ".." / "dev", disk))
        Underneath(disk, sysfsRoot, out, depth + 1);
    std::ifstream backing(entry / "loop" / "backing_file");
    std::string file;
    if (std::getline(backing, file) && !file.empty()) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) {
            if (S_ISBLK(st.st_mode)) Underneath(st.st_rdev, sysfsRoot, out, depth + 1);
            else out.insert(FileKey(st));
        }
    }
    for (const auto& slave : fs::directory_iterator(entry / "slaves", ec)) {
        dev_t under;
        if (ReadDevNumber(slave.path() / "dev", under)) Underneath(under, sysfsRoot, out, depth + 1);
    }
}

// What a source drive is made of: an image file, a device and what lies under it,
// or for a folder of disk files, the file system that holds them.
std::set<std::string> SourceObjects(const struct stat& src, const std::string& sysfsRoot) {
    std::set<std::string> objects;
    if (S_ISBLK(src.st_mode)) Underneath(src.st_rdev, sysfsRoot, objects);
    else if (S_ISDIR(src.st_mode)) Underneath(src.st_dev, sysfsRoot, objects);
    else objects.insert(FileKey(src));
    return objects;
}

bool Meets(const std::set<std::string>& a, const std::set<std::string>& b) {
    for (const auto& x : a)
        if (b.count(x)) return true;
    return false;
}

}  // namespace

std::string CheckOutputAgainstSources(const std::string& outputPath, const std::vector<std::string>& sources,
                                      const std::string& sysfsRoot) {
    struct stat output {};
    bool outputExists = ::stat(outputPath.c_str(), &output) == 0;
    bool outputDevice = outputExists && S_ISBLK(output.st_mode);
    struct stat folder {};
    if (!outputDevice && ::stat(FolderOf(outputPath).c_str(), &folder) != 0) return {};  // the write itself will report it

    // What writing the output writes into: a device and what lies under it, or a
    // file and the devices under its file system.
    // `outputTop` is the output's own device (or its file system's) and file.
    std::set<std::string> written, outputTop;
    if (outputDevice) {
        Underneath(output.st_rdev, sysfsRoot, written);
        outputTop.insert(BlockKey(output.st_rdev));
    } else {
        Underneath(folder.st_dev, sysfsRoot, written);
        outputTop.insert(BlockKey(folder.st_dev));
        if (outputExists) {
            written.insert(FileKey(output));
            outputTop.insert(FileKey(output));
        }
    }
    for (size_t n = 0; n < sources.size(); ++n) {
        const std::string& source = sources[n];
        const std::string drive = "the source drive " + std::to_string(n) + " (" + source + ")";
        struct stat src {};
        if (::stat(source.c_str(), &src) != 0) continue;
        if (outputExists && output.st_dev == src.st_dev && output.st_ino == src.st_ino)
            return outputPath + " is " + drive + " itself";
        if (outputDevice && S_ISBLK(src.st_mode) && output.st_rdev == src.st_rdev)
            return outputPath + " is " + drive + " itself";
        // A partition of the source, a loop device onto it, a file system on either;
        // or a device of which the output's device, or the output file itself, is a part.
        const std::string sourceKey = S_ISBLK(src.st_mode) ? BlockKey(src.st_rdev)
                                      : S_ISDIR(src.st_mode) ? BlockKey(src.st_dev)
                                                             : FileKey(src);
        if (written.count(sourceKey) || Meets(SourceObjects(src, sysfsRoot), outputTop))
            return outputPath + (outputDevice ? " is a part of, or lies under, " : " lies on a file system of ") + drive;
    }
    return {};
}

}  // namespace corvanta
