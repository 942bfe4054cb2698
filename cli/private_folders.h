#pragma once
// The private folders a conversion and its nbdkit keep in the temporary folder
// (a socket, a report): named with their owner's process id, so that what a run
// killed with SIGKILL left behind is removed by the next.

#include <string>

namespace corvanta::cli {

// Makes "<tmp>/corvanta-<what>-<pid>-XXXXXX"; empty with errno set when it cannot.
std::string MakePrivateFolder(const std::string& what);

// Removes the private folders (and the files in them) of runs that have ended:
// ours (same user), whose process is no longer there.
void RemoveLeftoverFolders();

}  // namespace corvanta::cli
