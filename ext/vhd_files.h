#pragma once
// The VHD files of an EXT repository: the regular files of its file system's top
// folder whose names end in ".vhd", each as an image map of drive sectors read
// through the file's block map (holes read as zeros).

#include <cstdint>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

struct ExtVhdFile {
    std::string name;        // "<uuid>.vhd"
    uint64_t size = 0;       // bytes
    ImageMap map;            // file sector s at drive sector …; holes as zeros
    uint64_t firstSector = 0;  // drive sector of byte 0 (the volume's first when byte 0 is a hole)
    uint64_t lastSector = 0;   // drive sector of the last byte (same rule)
};

struct ExtListing {
    bool opened = false;
    std::string error;  // why the file system could not be opened or read
    std::vector<ExtVhdFile> files;  // in name order
};

// Opens the file system that `volume` holds, read-only and without replaying its
// journal, and lists the VHD files of its top folder.
ExtListing ListExtVhdFiles(Drive* drive, const ImageMap& volume);

}  // namespace corvanta
