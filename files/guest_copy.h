#pragma once
// Copying files out of a guest's file system into a folder of this machine: a file or
// a folder tree, times kept, links as links, names the target cannot hold made safe
// and listed, named streams as NAME:STREAM where the target allows; each file written
// as NAME.partial until complete. Sectors that cannot be read become zeros, and each
// file they touch is named with them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/guest_file_system.h"
#include "files/guest_source.h"

namespace corvanta {

struct GuestCopyOutcome {
    uint64_t files = 0, folders = 0, links = 0, bytes = 0;
    std::vector<std::string> renamed;     // "guest name -> name written", for names the target cannot hold
    std::vector<std::string> unreadable;  // "/a/b: sector 123 of VHD 001 …"
    std::vector<std::string> deleted;     // deleted files copied: what could still be read
    std::vector<std::string> notKept;     // streams or times the target could not take
    std::vector<std::string> failed;      // what could not be written, and why
    int ExitStatus() const { return !failed.empty() ? 1 : !unreadable.empty() ? 3 : 0; }
};

struct GuestCopyRequest {
    std::string path;       // in the guest ("/" copies the whole file system)
    std::string folder;     // where to, on this machine
    bool deleted = false;   // deleted entries too
    bool force = false;     // replace existing files
    std::function<void(uint64_t bytes)> progress;
};

GuestCopyOutcome CopyGuestFiles(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request);

// A name this machine's file systems can hold: no "/", not "." or "..", short enough
// for its .partial form; `used` keeps made names apart. Empty when it is fine as is.
std::string SafeFileName(const std::string& name, std::vector<std::string>& used);

}  // namespace corvanta
