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
    bool tooLong = false;              // refused only because the text overflows its buffer
};

// An export that one command line cannot carry, as several runs of the sibling, one
// after the other, shown to a person as one export.
struct SiblingRuns {
    bool ok = false;
    std::vector<CommandLine> runs;     // when ok: at least one
    std::vector<std::string> outputs;  // when ok: every file of every run, once each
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

// Lines for the disks at positions first..last of the repository (each differencing
// VHD followed by its chain of parents; a raw disk's line has the kind word `raw`).
// imageFlag 0 writes .vhd files, 1 .img. QCOW2 disks are refused alone and left out
// of a range.
CommandLine BuildVhdSaverCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository, int first,
                                     int last, int imageFlag, const std::string& outputFolder);

// BuildVhdSaverCommandLine's text as one run when it fits its buffer (`buffer`
// characters, terminator included); otherwise the disks split into as many runs as
// that needs. A chain (a disk and its parents) always stays in one run, disks that
// share a parent are kept together where they fit, and each disk is listed once per
// run, children before their parents (the saver finds a parent among the lines that
// follow). A chain that cannot fit one run is refused, naming it.
SiblingRuns BuildVhdSaverRuns(const HardDriveInfo& drive, const StorageRepositoryInfo& repository, int first,
                              int last, int imageFlag, const std::string& outputFolder,
                              size_t buffer = kVhdSaverBuffer);

// Why a QCOW2 disk is not saved as a VHD or disk image, and what does copy it.
std::string QcowExportAdvice(const VhdInfo& vhd);

// One `raw` line with image flag 1 and extent 0: the disk's volume or file at
// `position`, copied as it lies into `targetPath`; for a QCOW2 disk whose backing
// file is a disk of the same repository, a line for that file beside the target,
// under the name the image gives (and so on up its chain).
CommandLine BuildVolumeCopyCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                       int position, const std::string& targetPath);

// "Stennix.exe TARGET N firstHigh firstLow lastHigh lastLow" for the repository's partition.
CommandLine BuildBlockCopierCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                        const std::string& targetPath);

}  // namespace corvanta
