#pragma once
// Starting the sibling programs: from the running program's own folder, without a
// shell, with the command line split at single spaces.

#include <string>
#include <sys/types.h>
#include <vector>

namespace corvanta {

enum class Sibling { kVhdSaver, kBlockCopier };

struct SiblingStart {
    bool ok = false;
    pid_t pid = -1;
    int error = 0;        // errno of a failed start
    std::string message;  // "Error creating … Process. Last Error = 0x…" when it failed
};

// The folder that holds the running executable.
std::string ExecutableDirectory();
std::vector<std::string> SplitAtSpaces(const std::string& commandLine);

// Starts `quorrel` or `stennix` from ExecutableDirectory() with the command line's
// words as its arguments (its first word, "Quorrel.exe" or "Stennix.exe", as argv[0]).
// The environment, with the drive map, is passed on.
SiblingStart StartSibling(Sibling which, const std::string& commandLine);

// Waits for a started sibling; its exit status, or 128 + the signal that ended it.
int WaitSibling(pid_t pid);

}  // namespace corvanta
