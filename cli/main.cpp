// corvanta-cli: the command-line front end over corvanta-core.

#include <CLI/CLI.hpp>

#include "cli/context.h"
#include "storage/drive_list.h"
#include "storage/trace.h"

using namespace corvanta;
using namespace corvanta::cli;

int main(int argc, char** argv) {
    CLI::App app{"Corvanta: find and recover VHD images on the disks of a dead virtualisation host.\n"
                 "Drives are opened read-only; nothing is ever written to them."};
    app.require_subcommand(1);
    GlobalOptions options;
    app.add_option("--drive", options.drives,
                   "A block device or disk image to use as a drive (repeatable). Without it, every\n"
                   "whole disk of this machine (or CORVANTA_DRIVES, paths separated by ':') is used.");
    app.add_flag("--trace", options.trace, "Print the metadata reader's trace lines on standard output");
    app.add_flag("--json", options.json, "Print drives, tree and info as JSON");

    auto* drives = app.add_subcommand("drives", "List the drives and their partitions");
    drives->footer("Example: corvanta-cli --drive disk.img drives");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    if (!options.drives.empty()) {
        SetDriveMap(options.drives);
        // Sibling programs started from here resolve drive N to the same path.
        setenv("CORVANTA_DRIVES", DriveMapText(options.drives).c_str(), 1);
    }
    traceEnabled = options.trace;

    if (*drives) return RunDrives(options);
    return kExitUsage;
}
