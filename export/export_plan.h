#pragma once
// What an export will do before anything starts: which sibling, its command line,
// every file it will write, and the checks a front end asks or refuses on.

#include <string>
#include <vector>

#include "export/command_lines.h"
#include "export/sibling_process.h"
#include "storage/records.h"

namespace corvanta {

enum class ExportKind {
    kVhd,        // Save as VHD: one VHD (with its parents) as .vhd files
    kImage,      // Save as Disk Image: one VHD as a raw image
    kAll,        // Save All VHDs: every VHD of the repository as .vhd files
    kPartition,  // Save Raw Partition: the repository's whole range into one file
    kVolume,     // one disk's volume or file as it lies, into one file
};

struct ExportPlan {
    bool ok = false;
    std::string error;         // why the export cannot start, for a person to read
    bool nodeMissing = false;  // the repository or VHD named is not there
    Sibling sibling = Sibling::kVhdSaver;
    // The sibling's command lines, run one after the other: one, unless Save All's
    // disks need more than one command line can carry.
    std::vector<std::string> runs;
    std::vector<std::string> outputs;   // every file the runs will write, once each
    std::vector<std::string> existing;  // outputs that exist already: ask, or refuse
};

// How several runs of one export end as one: a signal or malformed arguments stop the
// rest; otherwise every run goes on, and the export's status is the worst of them
// (1 over 3 over 0).
bool StopsTheRest(int runStatus);
int CombinedStatus(int soFar, int runStatus);

// Plans an export of repository `repository` of the drive (and its VHD `vhd` for
// kVhd, kImage and kVolume) into `destination`: a folder, or for kPartition and
// kVolume the target file.
// Refuses a repository or VHD that is not there, an empty repository ("Storage
// repository is empty"), a folder that does not exist, a target that is a folder,
// a path the command line cannot carry, and any output that is one of the drives
// of the drive map or lies on one of them.
// Save All takes the live disks (and their parents) unless `withDeleted` asks for the
// deleted ones too.
ExportPlan PlanExport(const HardDriveInfo& drive, int repository, ExportKind kind, int vhd,
                      const std::string& destination, bool withDeleted = false);

// The drives an export from `jobDrive` must never write onto: every drive of a map
// given with --drive; otherwise the job's own drive and every drive on which a scan
// of this run found a repository or an image. A drive that was only listed (the
// rescue disk a person attached to save onto) is not one. Front ends publish them
// (PublishSourceDrives) before planning, so that the siblings hold the same rule.
std::vector<size_t> ExportSourceDrives(const StorageTable& table, uint32_t jobDrive);

// The destination check alone, so that a front end can refuse before a scan:
// empty, or why the destination cannot take the export.
std::string CheckExportDestination(ExportKind kind, const std::string& destination);

}  // namespace corvanta
