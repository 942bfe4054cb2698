// corvanta-cli export: scan, build the sibling program's command line as the tree's
// export commands do, run the sibling and exit with its status.

#include <cstdio>
#include <sys/stat.h>

#include "cli/context.h"
#include "export/command_lines.h"
#include "export/sibling_arguments.h"
#include "export/sibling_process.h"
#include "export/source_guard.h"
#include "storage/drive_list.h"

namespace corvanta::cli {

namespace {


bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int RunExport(const GlobalOptions& options, const ExportOptions& request) {
    const bool partition = request.what == "partition";
    const bool all = request.what == "all";
    const size_t wantedParts = partition || all ? 2 : 3;
    std::vector<int> node;
    if (!ParseNodeIndices(request.node, node) || node.size() != wantedParts) {
        PrintError("NODE must be " + std::string(wantedParts == 2 ? "D/R" : "D/R/V") + " for export " + request.what +
                   ", not \"" + request.node + "\"");
        return kExitUsage;
    }
    if (partition ? !IsDirectory(FolderOf(request.to)) || IsDirectory(request.to) : !IsDirectory(request.to)) {
        PrintError(partition ? "the target file's folder does not exist, or the target is a folder: " + request.to
                             : "the output folder does not exist: " + request.to);
        return kExitFailure;
    }

    OpenedDrives opened = OpenAllDrives();
    StorageTable& table = *opened.table;
    const int d = PositionOfDrive(table, node[0]);
    if (d < 0) return kExitFailure;
    if (int rc = CheckPartitionOption(table, {d}, request.scan); rc != kExitOk) return rc;
    HardDriveInfo& drive = table[d];
    // A full scan that stopped early still exports the images it found.
    ScanStatus scanned = ScanDrive(drive, request.scan);
    if (scanned.exit != kExitOk) return scanned.exit;
    if (node[1] >= drive.repositoryCount) {
        PrintError("node " + request.node + " names nothing: " + drive.name + " has " +
                   std::to_string(drive.repositoryCount) + " storage repositories");
        return kExitFailure;
    }
    const StorageRepositoryInfo& repository = drive.repositories[size_t(node[1])];

    CommandLine line;
    std::vector<std::string> outputs;
    if (partition) {
        line = BuildBlockCopierCommandLine(drive, repository, request.to);
        outputs.push_back(request.to);
    } else {
        int first = all ? 0 : node[2], last = all ? repository.vhds.Count() - 1 : node[2];
        if (all && repository.vhds.Count() == 0) {
            PrintError("Storage repository is empty");
            return kExitFailure;
        }
        if (!all && node[2] >= repository.vhds.Count()) {
            PrintError("node " + request.node + " names nothing: " + repository.name + " holds " +
                       std::to_string(repository.vhds.Count()) + " VHDs");
            return kExitFailure;
        }
        line = BuildVhdSaverCommandLine(drive, repository, first, last, request.what == "img" ? 1 : 0, request.to);
        if (line.ok) {
            std::string error;
            auto words = SplitAtSpaces(line.text);
            auto job = ParseVhdSaverArguments(std::vector<std::string>(words.begin() + 1, words.end()), error);
            if (job)
                for (const auto& l : job->lines) outputs.push_back(l.outputPath);
        }
    }
    if (!line.ok) {
        PrintError("export refused: " + line.error);
        return kExitFailure;
    }
    // Never onto a drive being recovered, whatever --force says; the sibling checks again.
    const std::vector<std::string> sources = CurrentDrivePaths();
    for (const auto& path : outputs) {
        if (std::string why = CheckOutputAgainstSources(path, sources); !why.empty()) {
            PrintError("refusing to write " + path + ": " + why);
            return kExitFailure;
        }
    }
    if (!request.force) {
        for (const auto& path : outputs) {
            if (Exists(path)) {
                PrintError(path + " already exists; use --force to replace it");
                return kExitFailure;
            }
        }
    }
    std::fprintf(stderr, "%s\n", line.text.c_str());
    SiblingStart start = StartSibling(partition ? Sibling::kBlockCopier : Sibling::kVhdSaver, line.text);
    if (!start.ok) {
        std::fprintf(stderr, "%s", start.message.c_str());
        return kExitFailure;
    }
    int rc = WaitSibling(start.pid);
    // Parts of the drive could not be read: the export may lack what they hold.
    return scanned.lessThanHeld && (rc == kExitOk || rc == kExitUnreadable) ? kExitFailure : rc;
}

}  // namespace corvanta::cli
