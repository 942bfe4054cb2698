#pragma once
// The files of an EXT repository: every regular file of its file system's top
// folder, each as an image map of drive sectors read through the file's block map
// (holes, and extents allocated but never written, read as zeros), and what else
// the folder holds. Which of them are disks is for the scan to say.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/cancel.h"
#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

struct ExtFile {
    std::string name;        // "<uuid>.vhd", "<uuid>.raw", …
    uint64_t size = 0;       // bytes
    ImageMap map;            // file sector s at drive sector …; holes as zeros
    uint64_t firstSector = 0;  // drive sector of byte 0 (the volume's first when byte 0 is a hole)
    uint64_t lastSector = 0;   // drive sector of the last byte (same rule)
};

// A file that is named in the folder but whose inode or block map could not be
// read: it may be a disk, and its children need it, so it is never dropped silently.
struct ExtFileFailure {
    std::string name;
    std::optional<uint64_t> unreadableSector;  // the drive sector whose read failed, when known
    std::string what;                          // "inode", "block map", with libext2fs's words
    bool nameUnknown = false;                  // its inode gave no name: `name` says where it is listed
};

struct ExtListing {
    bool opened = false;
    bool xfs = false;   // the volume holds XFS (an EXT repository's file rules, another file system)
    std::string error;  // why the file system could not be opened or read
    std::optional<uint64_t> errorSector;  // the drive sector behind `error`, when a read failed
    std::vector<ExtFile> files;  // regular files, in name order
    std::vector<ExtFileFailure> failures;
    std::vector<std::string> folders;  // "lost+found" left out
    std::vector<std::string> otherEntries;  // neither a regular file nor a folder
};

// Opens the file system that `volume` holds, read-only and without replaying its
// journal, and lists its top folder. With `cancel`, the listing
// stops at its checkpoints (ScanCancelled) when the flag is set.
ExtListing ListExtFiles(Drive* drive, const ImageMap& volume, const CancelFlag* cancel = nullptr);

}  // namespace corvanta
