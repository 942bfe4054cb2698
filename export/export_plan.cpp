/*
 * Works out what an export will run and write, or why it cannot start. A plan passes from the
 * position and folder checks, through the building of the command lines, to checks on every output
 * path, and the first failure returns a plan that carries just the reason. The source drives must
 * be published before planning, because the outputs are compared with that list. Once the runs
 * have ended, their statuses are folded into one, run by run.
 */
#include "export/export_plan.h"

#include <sys/stat.h>

#include "export/output_file.h"
#include "export/source_guard.h"
#include "storage/drive_list.h"
#include "storage/text_split.h"

namespace corvanta {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a link whose target is gone still counts as an existing output.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

ExportPlan Refused(std::string why, bool nodeMissing = false) {
    ExportPlan plan;
    plan.error = std::move(why);
    plan.nodeMissing = nodeMissing;
    return plan;
}

}  // namespace

std::vector<size_t> ExportSourceDrives(const StorageTable& table, uint32_t jobDrive) {
    std::vector<size_t> sources;
    // With a drive map the whole map is protected, whatever drive the job reads and whether or not
    // a repository was found on it.
    if (DriveMapGiven()) {
        for (size_t d = 0; d < CurrentDrivePaths().size(); ++d) sources.push_back(d);
        return sources;
    }
    sources.push_back(jobDrive);
    for (int i = 0; i < table.driveCount && i < table.Capacity(); ++i) {
        const HardDriveInfo& drive = table[i];
        // The job's own drive was added above, so it is skipped here to keep it from being listed
        // twice.
        if (drive.repositoryCount > 0 && drive.driveNumber != jobDrive) sources.push_back(drive.driveNumber);
    }
    return sources;
}

std::string CheckExportDestination(ExportKind kind, const std::string& destination) {
    // These two kinds name a file that need not exist yet, so its folder is tested; the other
    // kinds name the folder itself.
    if (kind == ExportKind::kPartition || kind == ExportKind::kVolume) {
        if (!IsDirectory(FolderOf(destination)) || IsDirectory(destination))
            return "the target file's folder does not exist, or the target is a folder: " + destination;
    } else if (!IsDirectory(destination)) {
        return "the output folder does not exist: " + destination;
    }
    return {};
}

ExportPlan PlanExport(const HardDriveInfo& drive, int r, ExportKind kind, int v, const std::string& destination,
                      bool withDeleted) {
    // The position is checked against the slots as well as the count, since a count larger than
    // the array would otherwise let the index run past its end.
    if (r < 0 || r >= drive.repositoryCount || r >= kRepositorySlots)
        return Refused(drive.name + " has " + std::to_string(drive.repositoryCount) + " storage repositories", true);
    const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
    ExportPlan plan;
    CommandLine line;
    if (kind == ExportKind::kPartition) {
        if (std::string why = CheckExportDestination(kind, destination); !why.empty()) return Refused(why);
        plan.sibling = Sibling::kBlockCopier;
        line = BuildBlockCopierCommandLine(drive, repository, destination);
    } else if (kind == ExportKind::kVolume) {
        if (v < 0 || v >= repository.vhds.Count())
            return Refused(repository.name + " holds " + std::to_string(repository.vhds.Count()) + " disks", true);
        if (std::string why = CheckExportDestination(kind, destination); !why.empty()) return Refused(why);
        plan.sibling = Sibling::kVhdSaver;
        line = BuildVolumeCopyCommandLine(drive, repository, v, destination);
    } else {
        if (kind == ExportKind::kAll && repository.vhds.Count() == 0) return Refused("Storage repository is empty");
        // The deleted disks come last.
        int live = repository.vhds.Count();
        while (live > 0 && repository.vhds.Get(live - 1)->deleted) --live;
        // Here live is the number of disks before the deleted tail: of 5 disks with the last 2
        // deleted it is 3.
        if (kind == ExportKind::kAll && live == 0 && !withDeleted)
            return Refused(repository.name + " holds only deleted disks: ask for them (export all --deleted)");
        if (kind != ExportKind::kAll && (v < 0 || v >= repository.vhds.Count()))
            return Refused(repository.name + " holds " + std::to_string(repository.vhds.Count()) + " VHDs", true);
        if (std::string why = CheckExportDestination(kind, destination); !why.empty()) return Refused(why);
        int first = kind == ExportKind::kAll ? 0 : v;
        // With those 5 disks Save All covers positions 0 to 2, or 0 to 4 with the deleted ones;
        // the other kinds take v alone, deleted or not.
        int last = kind == ExportKind::kAll ? (withDeleted ? repository.vhds.Count() : live) - 1 : v;
        plan.sibling = Sibling::kVhdSaver;
        SiblingRuns runs = BuildVhdSaverRuns(drive, repository, first, last, kind == ExportKind::kImage ? 1 : 0,
                                             destination);
        if (!runs.ok) return Refused("export refused: " + runs.error);
        for (auto& run : runs.runs) plan.runs.push_back(std::move(run.text));
        plan.outputs = std::move(runs.outputs);
    }
    // Still empty for the two kinds that fill a single line, whose result is checked here; a
    // successful VHD saver plan has at least one run.
    if (plan.runs.empty()) {
        if (!line.ok) return Refused("export refused: " + line.error);
        plan.runs.push_back(line.text);
        plan.outputs = line.outputs;
    }
    for (const auto& path : plan.outputs)
        if (std::string why = CheckOutputName(path); !why.empty()) return Refused("export refused: " + why);
    // Never onto a drive being recovered: no question, no override.
    const std::vector<std::string> sources = SourceDrivePaths();
    for (const auto& path : plan.outputs)
        if (std::string why = CheckOutputAgainstSources(path, sources); !why.empty())
            return Refused("refusing to write " + path + ": " + why);
    // An existing output does not refuse the plan; it is listed so that the front end can ask.
    for (const auto& path : plan.outputs)
        if (Exists(path)) plan.existing.push_back(path);
    plan.ok = true;
    return plan;
}

// Statuses above 128 follow the shell's rule of 128 plus the signal number, so an interrupt gives
// 130.
bool StopsTheRest(int runStatus) { return runStatus == 2 || runStatus > 128; }

// Meant to be folded over the runs starting from 0: 3 then 1 gives 1, 1 then 130 gives 130, and
// 130 then 1 stays 130 because a stopping status is kept.
int CombinedStatus(int soFar, int runStatus) {
    if (StopsTheRest(soFar)) return soFar;
    if (StopsTheRest(runStatus)) return runStatus;
    if (soFar == 1 || runStatus == 1) return 1;
    if (soFar == 3 || runStatus == 3) return 3;
    return runStatus;
}

}  // namespace corvanta
