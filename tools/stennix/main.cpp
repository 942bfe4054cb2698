// stennix: the block copier. Copies drive sectors FIRST..LAST into one file.
//
//   stennix TARGET DRIVE FIRST-HIGH FIRST-LOW LAST-HIGH LAST-LOW
//
// Exit status: 0 everything written; 3 written, with unreadable sectors as zeros;
// 1 the output could not be written completely; 2 malformed arguments; 130 stopped
// by SIGINT or SIGTERM. A file target is written as TARGET.partial and takes its
// name only when complete.

#include <cstdio>

#include "console/progress.h"
#include "console/sibling_signals.h"
#include "export/block_copy.h"
#include "export/export_record.h"
#include "export/output_file.h"
#include "export/sibling_arguments.h"
#include "export/source_guard.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"

using namespace corvanta;

namespace {
std::string lastSaid;  // the outcome's words, for the export record
void Say(const std::string& text) {
    lastSaid = text;
    std::fprintf(stderr, "stennix: %s\n", text.c_str());
}

int Run(int argc, char** argv) {
    console::InstallSiblingSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto job = ParseBlockCopierArguments(args, error);
    if (!job) {
        Say("malformed arguments: " + error);
        return 2;
    }
    // Every drive of the map is being recovered, not only the one this job reads.
    if (std::string why = CheckOutputAgainstSources(job->targetPath, SourceDrivePaths()); !why.empty()) {
        Say("refusing to write " + job->targetPath + ": " + why);
        return 1;
    }
    auto drive = OpenDrive(job->driveNumber, &error);
    if (!drive) {
        Say("cannot open drive " + std::to_string(job->driveNumber) + ": " + error);
        return 1;
    }
    uint64_t total = (job->lastSector - job->firstSector + 1) * 512;
    console::ProgressPrinter progress("stennix", total);
    CopyReport report = CopyDriveSectors(drive.get(), job->firstSector, job->lastSector, job->targetPath,
                                         [&](uint64_t done) { progress.Update(int(done * 100 / total)); });
    progress.Finish();
    if (!report.complete) {
        Say(report.error + "; " + IncompleteText(job->targetPath, report));
        return OutputStopSignal() ? console::kExitStopped : 1;
    }
    std::string summary = "copied sectors " + std::to_string(job->firstSector) + " to " +
                          std::to_string(job->lastSector) + " of drive " + std::to_string(job->driveNumber) + " into " +
                          job->targetPath;
    if (report.unreadableCount)
        summary += "; " + std::to_string(report.unreadableCount) + " unreadable sectors written as zeros (" +
                   report.ListText() + ")";
    Say(summary);
    return report.unreadableCount ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    RecordSiblingOutcome(status, lastSaid);
    return status;
}
