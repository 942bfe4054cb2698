#include "storage/drive_identity.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "storage/folder_drive.h"

namespace corvanta {

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string DriveIdentity(const std::string& path, const std::string& sysfsRoot) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) {
        // A folder drive places its files by their names' order: the same folder with
        // the same files (names and inodes) is the same drive.
        std::string error;
        uint64_t hash = 1469598103934665603ull;
        auto mix = [&](const std::string& text) {
            for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
        };
        const std::vector<FolderEntry> entries = ListFolderEntries(path, &error);
        for (const FolderEntry& e : entries) mix(e.name + '\0' + std::to_string(e.inode) + '\0');
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016llx", (unsigned long long)hash);
        return "folder " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " of " +
               std::to_string(entries.size()) + " entries (names and inodes " + digest + ")";
    }
    if (!S_ISBLK(st.st_mode))
        return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " of " +
               std::to_string(st.st_size) + " bytes";
    const std::string number = std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    const std::string entry = sysfsRoot + "/dev/block/" + number;
    std::string identity = "device " + number + " of " + FirstLine(entry + "/size") + " sectors";
    if (std::string seq = FirstLine(entry + "/diskseq"); !seq.empty()) identity += ", disk sequence " + seq;
    if (std::string backing = FirstLine(entry + "/loop/backing_file"); !backing.empty()) {
        struct stat file {};
        identity += ", backed by " + backing;
        if (::stat(backing.c_str(), &file) == 0)
            identity += " (" + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino) + ")";
    }
    return identity;
}

}  // namespace corvanta
