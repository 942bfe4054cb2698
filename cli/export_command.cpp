// corvanta-cli export: scan, plan the export as the tree's export commands do, run
// the sibling program and exit with its status.

#include <csignal>
#include <algorithm>
#include <cstdio>

#include "access/disk_address.h"
#include "cli/context.h"
#include "export/sibling_arguments.h"
#include "storage/text_split.h"
#include "export/export_plan.h"
#include "export/sibling_process.h"
#include "storage/drive_list.h"

namespace corvanta::cli {

namespace {
// The files a VHD saver run writes, each once, in its order.
std::vector<std::string> RunFiles(const std::string& run) {
    std::vector<std::string> words = SplitOn(run, ' ');
    if (!words.empty()) words.erase(words.begin());
    std::string error;
    std::vector<std::string> files;
    if (auto job = ParseVhdSaverArguments(words, error))
        for (const VhdSaverLine& line : job->lines)
            if (std::find(files.begin(), files.end(), line.fileName) == files.end()) files.push_back(line.fileName);
    return files;
}
}  // namespace

namespace {
volatile pid_t siblingPid = -1;
void ForwardTerm(int) {
    if (siblingPid > 0) kill(siblingPid, SIGTERM);
}
}  // namespace

int RunExport(const GlobalOptions& options, const ExportOptions& request) {
    const bool wholeRepository = request.what == "partition" || request.what == "all";
    const size_t wantedParts = wholeRepository ? 2 : 3;
    std::vector<int> node;
    if (!ParseNodeIndices(request.node, node) || node.size() != wantedParts) {
        PrintError("NODE must be " + std::string(wantedParts == 2 ? "D/R" : "D/R/V") + " for export " + request.what +
                   ", not \"" + request.node + "\"");
        return kExitUsage;
    }
    const ExportKind kind = request.what == "vhd"   ? ExportKind::kVhd
                            : request.what == "img" ? ExportKind::kImage
                            : request.what == "all" ? ExportKind::kAll
                            : request.what == "volume" ? ExportKind::kVolume
                                                    : ExportKind::kPartition;
    // A destination that cannot take the output is refused before any scan.
    if (std::string why = CheckExportDestination(kind, request.to); !why.empty()) {
        PrintError(why);
        return kExitFailure;
    }

    ScannedDrive found = OpenAndScan(node[0], request.scan);
    if (found.exit != kExitOk) return found.exit;
    StorageTable& table = found.table();
    HardDriveInfo& drive = found.drive();
    const ScanStatus& scanned = found.status;

    PublishSourceDrives(ExportSourceDrives(table, drive.driveNumber));
    RememberDeletedDisks(table);
    ExportPlan plan = PlanExport(drive, node[1], kind, wholeRepository ? 0 : node[2], request.to, request.deleted);
    if (!plan.ok) {
        PrintError(plan.nodeMissing ? "node " + request.node + " names nothing: " + plan.error : plan.error);
        return kExitFailure;
    }
    if (!request.force && !plan.existing.empty()) {
        PrintError(plan.existing.front() + " already exists; use --force to replace it");
        return kExitFailure;
    }
    // Ctrl-C reaches the sibling too: it stops, keeps its .partial file and says so.
    // Waiting for it, rather than dying first, lets its status be ours. A SIGTERM
    // meant for us is passed on.
    struct sigaction ignore {}, forward {}, oldInt {}, oldTerm {};
    ignore.sa_handler = SIG_IGN;
    forward.sa_handler = ForwardTerm;
    sigemptyset(&ignore.sa_mask);
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt);
    sigaction(SIGTERM, &forward, &oldTerm);
    int rc = kExitOk;
    size_t started = 0;
    for (size_t i = 0; i < plan.runs.size() && !StopsTheRest(rc); ++i) {
        started = i + 1;
        if (plan.runs.size() > 1)
            std::fprintf(stderr, "run %zu of %zu (one command line cannot carry them all):\n", i + 1, plan.runs.size());
        std::fprintf(stderr, "%s\n", plan.runs[i].c_str());
        SiblingStart start = StartSibling(plan.sibling, plan.runs[i]);
        if (!start.ok) {
            std::fprintf(stderr, "%s", start.message.c_str());
            rc = CombinedStatus(rc, kExitFailure);
            break;
        }
        siblingPid = start.pid;
        rc = CombinedStatus(rc, WaitSibling(start.pid));
        siblingPid = -1;
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // A stop leaves the later runs unstarted: what they would have written is said.
    for (size_t i = started; i < plan.runs.size(); ++i) {
        std::vector<std::string> files = RunFiles(plan.runs[i]);
        std::fprintf(stderr, "corvanta-cli: run %zu of %zu was not started: its %zu files (%s to %s) were not written\n",
                     i + 1, plan.runs.size(), files.size(), files.empty() ? "" : files.front().c_str(),
                     files.empty() ? "" : files.back().c_str());
    }
    // Parts of the drive could not be read: the export may lack what they hold.
    return scanned.lessThanHeld && (rc == kExitOk || rc == kExitUnreadable) ? kExitFailure : rc;
}

}  // namespace corvanta::cli
