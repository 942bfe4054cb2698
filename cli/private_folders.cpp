/*
 * Creates temporary folders whose names carry the process id, and later removes those whose
 * process has gone. Both functions depend on the same name layout, so a change to one must be made
 * in the other.
 */
#include "cli/private_folders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvanta::cli {

namespace {
const char* kTemporary = "/tmp";
const char* kPrefix = "corvanta-";
}  // namespace

std::string MakePrivateFolder(const std::string& what) {
    std::string pattern = std::string(kTemporary) + "/" + kPrefix + what + "-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

void RemoveLeftoverFolders() {
    DIR* dir = ::opendir(kTemporary);
    if (!dir) return;
    std::vector<std::string> ended;
    while (dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        // corvanta-<what>-<pid>-XXXXXX
        const size_t last = name.rfind('-');
        // Parsed from the right, so <what> may itself contain dashes: corvanta-nbd-4321-Ab12Cd
        // gives 4321.
        const size_t before = last == std::string::npos ? std::string::npos : name.rfind('-', last - 1);
        if (before == std::string::npos || before + 1 >= last) continue;
        const std::string digits = name.substr(before + 1, last - before - 1);
        // Nine digits at most keep stol and pid_t from overflowing.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        const pid_t owner = pid_t(std::stol(digits));
        struct stat st {};
        const std::string path = std::string(kTemporary) + "/" + name;
        // lstat does not follow links, so a symbolic link to a folder is skipped.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        // Only ESRCH proves the process gone; EPERM means it runs under another user. A reused id
        // keeps the folder for now.
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
        ended.push_back(path);
    }
    ::closedir(dir);
    for (const std::string& path : ended) {
        if (DIR* folder = ::opendir(path.c_str())) {
            std::vector<std::string> files;
            while (dirent* d = ::readdir(folder))
                if (std::string(d->d_name) != "." && std::string(d->d_name) != "..") files.push_back(path + "/" + d->d_name);
            ::closedir(folder);
            // One level only: a subfolder makes unlink, then rmdir, fail, and the folder stays.
            for (const std::string& file : files) ::unlink(file.c_str());
        }
        ::rmdir(path.c_str());
    }
}

}  // namespace corvanta::cli
