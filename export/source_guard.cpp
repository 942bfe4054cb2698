#include "export/source_guard.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace corvanta {

namespace {

std::string Folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The whole disk a block device number belongs to (itself when it is a disk).
bool DiskOf(dev_t device, const std::string& sysfsRoot, dev_t& disk) {
    std::string entry = sysfsRoot + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    struct stat st {};
    if (::stat((entry + "/partition").c_str(), &st) != 0) {
        disk = device;
        return true;
    }
    std::ifstream in(entry + "/../dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (!(in >> maj >> colon >> min) || colon != ':') return false;
    disk = makedev(maj, min);
    return true;
}

}  // namespace

std::string CheckOutputAgainstSources(const std::string& outputPath, const std::vector<std::string>& sources,
                                      const std::string& sysfsRoot) {
    struct stat folder {};
    if (::stat(Folder(outputPath).c_str(), &folder) != 0) return {};  // the write itself will report it
    struct stat output {};
    bool outputExists = ::stat(outputPath.c_str(), &output) == 0;
    dev_t fsDisk = folder.st_dev;
    DiskOf(folder.st_dev, sysfsRoot, fsDisk);
    for (size_t n = 0; n < sources.size(); ++n) {
        const std::string& source = sources[n];
        const std::string drive = "the source drive " + std::to_string(n) + " (" + source + ")";
        struct stat src {};
        if (::stat(source.c_str(), &src) != 0) continue;
        if (outputExists && output.st_dev == src.st_dev && output.st_ino == src.st_ino)
            return outputPath + " is " + drive + " itself";
        if (outputExists && S_ISBLK(output.st_mode) && S_ISBLK(src.st_mode) && output.st_rdev == src.st_rdev)
            return outputPath + " is " + drive + " itself";
        if (!S_ISBLK(src.st_mode)) continue;
        dev_t srcDisk = src.st_rdev;
        DiskOf(src.st_rdev, sysfsRoot, srcDisk);
        if (folder.st_dev == src.st_rdev || fsDisk == src.st_rdev || fsDisk == srcDisk)
            return outputPath + " lies on a file system of " + drive;
    }
    return {};
}

}  // namespace corvanta
