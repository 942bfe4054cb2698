#pragma once
// The command lines of the VHD saver and the block copier, built exactly as the
// export commands hand them over, with "/" as the path separator.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

inline constexpr size_t kVhdSaverBuffer = 10240;   // characters, terminator included
inline constexpr size_t kBlockCopierBuffer = 1000;
inline constexpr size_t kVhdOutputPathLimit = 510;
inline constexpr size_t kRawTargetPathLimit = 499;

struct CommandLine {
    bool ok = false;
    std::string text;                  // when ok
    std::vector<std::string> outputs;  // when ok: every file the sibling will write, once each
    std::string error;                 // why the export is refused, when not
};

// "VHDnnn.vhd" or "VHDnnn.img": how every line of the VHD saver begins.
bool LooksLikeVhdFileName(const std::string& piece);

// Folder and name joined with "/", or with nothing when the folder ends with "/".
std::string JoinPath(const std::string& folder, const std::string& name);

// Empty when the path survives being split at single spaces and joined again;
// else why it cannot be used (tabs, line feeds, double spaces, leading or trailing
// spaces, or a piece that reads as a kind word or a VHD file name).
std::string CheckExportPath(const std::string& path);

// Lines for the VHDs at positions first..last of the repository (each differencing
// VHD followed by its chain of parents). imageFlag 0 writes .vhd files, 1 .img.
CommandLine BuildVhdSaverCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository, int first,
                                     int last, int imageFlag, const std::string& outputFolder);

// "Stennix.exe TARGET N firstHigh firstLow lastHigh lastLow" for the repository's partition.
CommandLine BuildBlockCopierCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                        const std::string& targetPath);

}  // namespace corvanta
