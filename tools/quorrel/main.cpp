// quorrel: the VHD saver. Writes VHDs found on a drive as VHD files or raw images.
//
//   quorrel COUNT LINE...
//   LINE: VHDnnn.vhd|VHDnnn.img PATH dynamic|differencing DRIVE IMAGE-FLAG 1 FIRST-HIGH FIRST-LOW EXTENT
//
// Exit status: 0 everything written; 3 written, with unreadable sectors as zeros;
// 1 an output could not be written completely; 2 malformed arguments; 130 stopped
// by SIGINT or SIGTERM. Each file is written as NAME.partial and takes its name
// only when complete.

#include <cstdio>

#include "console/progress.h"
#include "console/sibling_signals.h"
#include "export/export_record.h"
#include "export/output_file.h"
#include "export/vhd_saver.h"

using namespace corvanta;

namespace {
std::string lastSaid;  // the outcome's words, for the export record
void Say(const std::string& text) {
    lastSaid = text;
    std::fprintf(stderr, "quorrel: %s\n", text.c_str());
}

int Run(int argc, char** argv) {
    console::InstallSiblingSignals();
    std::string error;
    auto job = ParseVhdSaverArguments(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!job) {
        Say("malformed arguments: " + error);
        return 2;
    }
    console::ProgressPrinter progress("quorrel");
    VhdSaverOutcome outcome = RunVhdSaverJob(*job, Say, [&](uint64_t done, uint64_t total) {
        progress.SetTotal(total);
        progress.Update(total ? int(done * 100 / total) : 100);
    });
    progress.Finish();
    std::string summary = "wrote " + std::to_string(outcome.filesWritten) + " of " +
                          std::to_string(outcome.filesWanted) + " files";
    if (outcome.unreadableCount)
        summary += "; " + std::to_string(outcome.unreadableCount) +
                   " unreadable sectors written as zeros (drive sectors " + outcome.unreadableList + ")";
    // The last line is what a front end's row shows: what is zeros, and why, belongs in it.
    if (!outcome.zeros.empty()) summary += "; " + outcome.zeros;
    Say(summary);
    return OutputStopSignal() && outcome.failed ? console::kExitStopped : outcome.ExitStatus();
}

}  // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    RecordSiblingOutcome(status, lastSaid);
    return status;
}
