#pragma once
// Copying files out of a guest's file system into a folder of this machine: a file or
// a folder tree, times kept, links as links, names the target cannot hold made safe
// and listed, named streams as NAME:STREAM (a name made safe by the same rule); each
// file written as NAME.partial until complete. The copy walks down from the target
// folder by open folders, never following a link on this machine, and walks the guest
// by its entries, each folder once. Sectors that cannot be read become zeros, and each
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
    std::vector<std::string> unreadable;  // "/a/b: sector 123 of VHD 001 …", parts of files that could not be read
    std::vector<std::string> deleted;     // deleted files copied: what could still be read
    std::vector<std::string> notKept;     // streams or times the target could not take; devices, pipes, sockets
    std::vector<std::string> leftOut;     // asked for and not copied: damaged records, folders met again, too deep
    std::vector<std::string> failed;      // what could not be written, and why
    bool nothingCopied = false;           // what was named could not be copied at all
    // 1 when nothing named could be copied or a write failed; 3 when parts were left
    // out or read as zeros; 0 when everything asked for is there.
    int ExitStatus() const {
        return nothingCopied || !failed.empty() ? 1 : !unreadable.empty() || !leftOut.empty() ? 3 : 0;
    }
};

struct GuestCopyRequest {
    std::string path;       // in the guest ("/" copies the whole file system)
    std::string folder;     // where to, on this machine
    bool deleted = false;   // deleted entries too
    bool force = false;     // replace existing files (and links or files where a folder goes)
    std::function<void(uint64_t bytes)> progress;
};

GuestCopyOutcome CopyGuestFiles(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request);

// A name this machine's file systems can hold: no "/", not "." or "..", short enough
// for its .partial form; `used` keeps made names apart. Empty when it is fine as is.
std::string SafeFileName(const std::string& name, std::vector<std::string>& used);

}  // namespace corvanta
