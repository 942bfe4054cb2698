// corvanta-cli: the command-line front end over corvanta-core.

#include <CLI/CLI.hpp>
#include <csignal>

#include "cli/context.h"
#include "export/export_record.h"
#include "storage/drive_list.h"
#include "storage/rescue_maps.h"
#include "storage/trace.h"

using namespace corvanta;
using namespace corvanta::cli;

namespace {

// Registers the scan flags a command shares with others and ties them to the caller's ScanOptions.
// The lambdas and options hold references to scan, so it must still be alive when app.parse runs;
// the callers pass locals or members of locals of main. quickByDefault only picks the help wording
// and sets no mode. The default itself is applied by the command: RunInfo turns kNone into kQuick
// when the node has more than one index.
void AddScanOptions(CLI::App* command, ScanOptions& scan, bool quickByDefault) {
    auto* quick = command->add_flag_callback("--quick", [&scan] { scan.mode = ScanMode::kQuick; },
                                             quickByDefault ? "Quick scan: find repositories through their LVM metadata (default)"
                                                            : "Quick scan: find repositories through their LVM metadata");
    auto* full = command->add_flag_callback("--full", [&scan] { scan.mode = ScanMode::kFull; },
                                            "Full scan: search every sector for VHD images (when metadata is lost)");
    // One call bars the pair in both orders. Without it, both callbacks would write scan.mode and
    // one flag would silently override the other.
    quick->excludes(full);
    // Only the sign can be checked here, since no drive is open during parsing. RunInfo calls
    // CheckPartitionOption on the opened drive before it scans.
    command->add_option("--partition", scan.partition,
                        "Scan only entry P of the drive's partition list (0-based, as in \"MBR Partition 000\")")
        ->check(CLI::NonNegativeNumber);
}

}  // namespace

namespace {
// A disk named by its address instead of a node: read alone, without a scan of its drive.
void AddDiskOptions(CLI::App* command, corvanta::cli::FilesOptions& request) {
    // Shared by files and copy, which each pass their own FilesOptions. The values are only stored
    // here, and request has to outlive app.parse just as scan does in AddScanOptions.
    command->add_option("--disk", request.disk,
                        "The disk's address, as the plugin takes it (KIND:DRIVE:FIRST:EXTENT[:UUID],...): that disk "
                        "alone is read, without a scan; NODE[:PATH] is then :PATH");
    command->add_option("--part", request.partition, "With --disk: the partition P of the disk")->check(CLI::NonNegativeNumber);
    command->add_option("--volume", request.volume, "With --disk: the guest's logical volume L (of --part, or of the disk)")
        ->check(CLI::NonNegativeNumber);
}
// Which drive each --map follows (by the order of the --drive options): maps[N] is
// drive N's, "" where it has none. Empty, or why the pairing is wrong.
std::string PairMapsWithDrives(int argc, char** argv, std::vector<std::string>& maps) {
    // Counts the --drive options met so far, so drives - 1 is the index of the latest one. The
    // words of argv are read a second time because the parser collects --drive and --map into
    // separate lists, which no longer tell which map followed which drive.
    int drives = 0;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        // After a bare "--" the parser takes every word as a positional argument, so a later word
        // that looks like --map is no option.
        if (word == "--") break;
        std::string value;
        bool isMap = false;
        if (word == "--drive" || word.rfind("--drive=", 0) == 0) {
            ++drives;
            // The separate form keeps its path in the next word. Skipping it stops a path that is
            // itself spelled like an option from being counted; "--drive=disk.img" carries its
            // path along and needs no skip.
            if (word == "--drive") ++i;
            continue;
        }
        // The bound check keeps argv[++i] inside the array when --map is the last word.
        if (word == "--map" && i + 1 < argc) {
            value = argv[++i];
            isMap = true;
        } else if (word.rfind("--map=", 0) == 0) {
            // Six is the length of "--map=", so "--map=image.map" yields "image.map".
            value = word.substr(6);
            isMap = true;
        }
        // Subcommand names, nodes and other options fall through to here and are passed over. The
        // walk does not stop at the subcommand, because global options may also come after it.
        if (!isMap) continue;
        if (drives == 0) return "--map " + value + " must follow the --drive whose image it maps";
        // Grows only as far as the latest drive that has a map, so maps can be shorter than the
        // list of drives. With three --drive options and one --map after the second, maps ends
        // with two entries: maps[0] is empty and maps[1] holds the path.
        if (maps.size() < size_t(drives)) maps.resize(size_t(drives));
        // An entry already filled means a second --map came before the next --drive; it is refused
        // rather than letting the later one replace the earlier.
        if (!maps[size_t(drives - 1)].empty()) return "two --map options follow one --drive";
        maps[size_t(drives - 1)] = value;
    }
    // Success. When no --map was met, maps is still empty, which main uses to skip the rescue map
    // step.
    return {};
}

}  // namespace

// Registers every command with its options first, parses once, then sets up the state the commands
// share (drive map, rescue maps, trace switch) and finally hands over to one Run function, whose
// result becomes the exit status. The options write straight into locals of main, so these have to
// be declared in this scope and not in an inner block that ends before the parse.
int main(int argc, char** argv) {
    // A reader of our output that goes away (`| head`) must not end an export half-way.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App app{"Corvanta: find and recover VHD images on the disks of a dead virtualisation host.\n"
                 "Drives are opened read-only; nothing is ever written to them."};
    // Exactly one command per run: none, or a second one, is a parse error. The chain of tests at
    // the end of main relies on this.
    app.require_subcommand(1);
    // Subcommands copy this setting from the app when they are created, so it has to come before
    // the first add_subcommand.
    app.fallthrough();  // global options may also follow the command
    GlobalOptions options;
    app.add_option("--drive", options.drives,
                   "A block device or disk image to use as a drive (repeatable). Without it, every\n"
                   "whole disk of this machine (or CORVANTA_DRIVES, paths separated by ':') is used.");
    // Gives the parser a place to put --map, so that the option is accepted and listed in the
    // help. The pairing with drives is worked out from argv by PairMapsWithDrives instead.
    std::vector<std::string> mapOptions;
    app.add_option("--map", mapOptions,
                   "A GNU ddrescue mapfile of the image given by the --drive just before it: every sector the map\n"
                   "does not mark finished ('+') reads as unreadable, whatever the image holds there");
    app.add_flag("--trace", options.trace, "Print the metadata reader's trace lines on standard output");
    app.add_flag("--json", options.json, "Print drives, tree and info as JSON");
    app.add_flag("--no-deleted", options.noDeleted,
                 "Leave deleted disks (volumes only older metadata versions list) out of the tree; every other\n"
                 "disk keeps its number");

    auto* drives = app.add_subcommand("drives", "List the drives and their partitions");
    drives->footer("Example: corvanta-cli --drive disk.img drives");

    // Each command has request variables of its own, because the options of all commands are
    // registered on every run, whichever one is then given.
    ScanOptions treeScan;
    std::vector<int> treeDrives;
    bool treeRefs = false;
    bool localDrives = false;
    auto* tree = app.add_subcommand("tree", "Scan drives (optional) and print the storage tree");
    // False here because tree prints without a scan unless one is asked for; the help then does
    // not call --quick the default.
    AddScanOptions(tree, treeScan, false);
    tree->add_flag("--local-drives", localDrives, "Show \"My Computer\" and the mounted local drives first");
    tree->add_flag("--refs", treeRefs, "Put each node's reference, as commands take it (0/0/1/0), before its label");
    tree->add_option("D", treeDrives, "Drive numbers (default: every opened drive)")->check(CLI::NonNegativeNumber);
    tree->footer("Example: corvanta-cli --drive disk.img tree --quick");

    std::string infoNode;
    ScanOptions infoScan;
    auto* info = app.add_subcommand("info", "Print the information page of one node");
    // Taken as plain text and split by RunInfo, which handles "local/N" before it opens any drive
    // and otherwise accepts one to five indices.
    info->add_option("NODE", infoNode,
                     "D (a drive), D/R (a repository), D/R/V (a VHD), D/R/V/P (a partition inside a VHD) or\n"
                     "local/N (a mounted local drive); the indices are positions, as the tree lists them")
        ->required();
    // The quick default holds for nodes below a drive: "info 0/0/1" scans quickly by itself, while
    // "info 0" scans only when --quick or --full is given.
    AddScanOptions(info, infoScan, true);
    info->footer("A node below a drive needs a scan: --quick unless --full is given.\n"
                 "Example: corvanta-cli --drive disk.img info 0/0/1");

    std::string demoPath;
    auto* demo = app.add_subcommand("demo", "Write a small demo disk image to try every command on");
    demo->add_option("PATH", demoPath, "The image file to write")->required();
    demo->footer("Example: corvanta-cli demo demo.img && corvanta-cli --drive demo.img tree --quick");

    ExportOptions exportRequest;
    auto* exportCommand = app.add_subcommand("export", "Scan a drive and save VHDs or a repository's partition");
    // The match is exact, so "QCOW2" is refused during parsing. The last three names go to
    // RunConvert and the first five to RunExport; a new format for RunConvert has to be added both
    // to this list and to the test near the end of main.
    exportCommand->add_option("WHAT", exportRequest.what,
                              "vhd: one disk as a .vhd file; img: one disk as a raw disk image; all: every disk of a\n"
                              "repository as .vhd files (QCOW2 disks left out); partition: the repository's whole\n"
                              "partition as one file; volume: one disk's volume or file as it lies (a QCOW2 disk as\n"
                              "a .qcow2 file, its backing file beside it)")
        ->required()
        ->check(CLI::IsMember({"vhd", "img", "all", "partition", "volume", "qcow2", "vmdk", "vhdx"}));
    exportCommand->add_option("NODE", exportRequest.node,
                              "D/R/V for vhd, img and volume, D/R for all and partition, D/R/V or D/R/V/P for\n"
                              "qcow2, vmdk and vhdx (written by qemu-img, reading the disk in place)")
        ->required();
    exportCommand->add_option("--to", exportRequest.to,
                              "Output folder (vhd, img, all) or target file (partition, volume)")
        ->required();
    exportCommand->add_flag("--force", exportRequest.force, "Replace output files that already exist");
    exportCommand->add_flag("--deleted", exportRequest.deleted,
                            "export all: the repository's deleted disks too (by default only the live ones)");
    AddScanOptions(exportCommand, exportRequest.scan, true);
    exportCommand->footer(
        "Output files are written by the sibling programs quorrel (VHDs) and stennix (partitions), never onto a\n"
        "source drive. Without --force an existing output file is not replaced.\n"
        "Examples:\n"
        "  corvanta-cli --drive disk.img export vhd 0/0/1 --to /mnt/rescue\n"
        "  corvanta-cli --drive disk.img export volume 0/0/6 --to /mnt/rescue/VHD006.qcow2\n"
        "  corvanta-cli --drive /dev/sdb export partition 0/0 --to /mnt/rescue/sr0.prt --full");

    ServeOptions serveRequest;
    auto* serveCommand = app.add_subcommand("serve", "Scan a drive and serve one disk read-only over NBD (nbdkit)");
    serveCommand->add_option("NODE", serveRequest.node, "D/R/V (a disk) or D/R/V/P (one partition of it)")->required();
    serveCommand->add_option("--socket", serveRequest.socketPath, "Listen on this Unix socket");
    serveCommand->add_option("--port", serveRequest.port, "Listen on this TCP port");
    serveCommand->add_option("--bind", serveRequest.bind, "Address to listen on with --port (default 127.0.0.1)");
    serveCommand->add_flag("--zeros", serveRequest.zeros,
                           "Serve unreadable sectors, and a missing parent's, as zeros instead of failing with EIO");
    AddScanOptions(serveCommand, serveRequest.scan, true);
    serveCommand->footer("Example:\n  corvanta-cli --drive /dev/sdb serve 0/0/3 --socket /tmp/vhd3.sock &\n"
                         "  qemu-img convert -f raw -O qcow2 'nbd+unix:///?socket=/tmp/vhd3.sock' vhd3.qcow2");

    MountOptions mountRequest;
    auto* mountCommand = app.add_subcommand("mount", "Scan a drive and mount a node's disks as read-only files (FUSE)");
    mountCommand->add_option("NODE", mountRequest.node, "D (every repository), D/R (every disk) or D/R/V (one disk)")
        ->required();
    mountCommand->add_option("FOLDER", mountRequest.folder, "An empty folder to mount on")->required();
    mountCommand->add_flag("--zeros", mountRequest.zeros,
                           "Read unreadable sectors, and a missing parent's, as zeros instead of failing with EIO");
    mountCommand->add_flag("--allow-root", mountRequest.allowRoot,
                           "Let root use a mount made by another user (needs user_allow_other in /etc/fuse.conf)");
    AddScanOptions(mountCommand, mountRequest.scan, true);
    mountCommand->footer(
        "A disk shows disk.img (the whole virtual disk), partition-NNN.img per partition and info.txt; a\n"
        "repository a folder per disk (VHD003/); a drive a folder per repository (SR000/). Runs in the\n"
        "foreground until fusermount3 -u FOLDER or Ctrl-C. Example:\n"
        "  corvanta-cli --drive /dev/sdb mount 0/0/3 /mnt/vhd3 &\n"
        "  mount -o ro,loop,noload /mnt/vhd3/partition-000.img /mnt/guest");

    FilesOptions filesRequest;
    auto* filesCommand = app.add_subcommand("files", "List a folder of a guest's file system (no mount, no root)");
    // Node and path arrive as one word, such as 0/0/1/0:/etc, and are stored unsplit in target.
    filesCommand->add_option("NODE[:PATH]", filesRequest.target,
                             "D/R/V/P (a partition), D/R/V/P/L (a guest's logical volume), D/R/V (a disk without a "
                             "partition table) or D/R/V/L (a guest volume of such a disk); PATH in the guest, / by default")
        ->required();
    filesCommand->add_flag("--deleted", filesRequest.deleted, "List entries the file system marks deleted, too");
    AddScanOptions(filesCommand, filesRequest.scan, true);
    AddDiskOptions(filesCommand, filesRequest);
    // Same type as for files, but a separate object: both commands bind --deleted, the scan
    // options and the disk options, and each needs its own targets.
    FilesOptions copyRequest;
    auto* copyCommand = app.add_subcommand("copy", "Copy a file or folder out of a guest's file system");
    copyCommand->add_option("NODE:PATH", copyRequest.target, "The node, as for files, and the path in the guest")->required();
    copyCommand->add_option("--to", copyRequest.to, "The folder to copy into (on another disk)")->required();
    copyCommand->add_flag("--deleted", copyRequest.deleted, "Copy deleted entries too (what can still be read of them)");
    copyCommand->add_flag("--force", copyRequest.force, "Replace existing files");
    AddScanOptions(copyCommand, copyRequest.scan, true);
    AddDiskOptions(copyCommand, copyRequest);
    copyCommand->footer("Example:\n  corvanta-cli --drive /dev/sdb copy 0/0/1/0:/home/ann/report.odt --to /mnt/rescue");

    std::string damageNode;
    ScanOptions damageScan;
    auto* damage = app.add_subcommand("damage", "What a rescue image's unrescued sectors touch, down to guest files");
    // Not marked required: left out, damageNode stays empty, which stands for every drive with a
    // map.
    damage->add_option("NODE", damageNode, "D (a drive), D/R (a repository) or D/R/V (a disk); default: every drive with a map");
    AddScanOptions(damage, damageScan, true);
    damage->footer("Needs the image's GNU ddrescue mapfile, given with --map after its --drive.\n"
                   "Example: corvanta-cli --drive image.img --map image.map damage 0");

    RescuePlanOptions planRequest;
    auto* plan = app.add_subcommand("rescue-plan", "Write a GNU ddrescue domain mapfile of what the nodes need");
    plan->add_option("NODE", planRequest.nodes,
                     "D/R/V (a disk, its parents with it), D/R/V/P:PATH (a guest file), or a disk's uuid\n"
                     "(numbers can shift as more is rescued); none: what a quick scan reads");
    // The '+' has a different sense here than in a file given with --map: there it marks sectors
    // already rescued, here the bytes still wanted.
    plan->add_option("--to", planRequest.to, "The domain mapfile to write ('+': bytes to rescue)")->required();
    plan->add_option("--size", planRequest.size, "Without an image yet: the drive's size in bytes (a first round)");
    plan->add_flag("--force", planRequest.force, "Replace the domain mapfile");
    AddScanOptions(plan, planRequest.scan, true);
    plan->footer("A round: ddrescue -m DOMAIN /dev/sdX image.img image.map, then\n"
                 "  corvanta-cli --drive image.img --map image.map rescue-plan 0/0/1 --to DOMAIN --force\n"
                 "until it says complete.");

    try {
        // Fills all the bound variables and runs the flag callbacks. Nothing bound above holds
        // user input before this call.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help also arrives as a ParseError, with code 0. app.exit prints the help
        // or the error message, and every other code is folded into kExitUsage so that callers see
        // one value for a wrong command line.
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // Trace lines in between would leave output that no JSON parser accepts, so the pair is
    // refused before any command runs.
    if (options.json && options.trace) {
        PrintError("--json and --trace cannot be combined: both write to standard output");
        return kExitUsage;
    }

    // Drive N is the same path here and in the sibling programs started from here.
    ApplyDriveMap(options.drives);
    // Each --map belongs to the --drive before it.
    std::vector<std::string> maps;
    // Runs after the parse, so the words it walks have already been accepted as options. A wrong
    // pairing is a mistake in the command line and returns kExitUsage, whereas a failure in
    // SetRescueMaps below returns kExitFailure.
    if (std::string why = PairMapsWithDrives(argc, argv, maps); !why.empty()) {
        PrintError(why);
        return kExitUsage;
    }
    if (!maps.empty()) {
        std::vector<std::string> notes;
        // Drives and maps correspond by index. This has to happen before a command is started,
        // since commands such as RunInfo open the drives themselves.
        if (std::string why = SetRescueMaps(options.drives, maps, &notes); !why.empty()) {
            PrintError(why);
            return kExitFailure;
        }
        // Notes go to standard error, which keeps the JSON on standard output intact.
        for (const std::string& note : notes) std::fprintf(stderr, "corvanta-cli: %s\n", note.c_str());
    }
    traceEnabled = options.trace;

    // A subcommand pointer, once dereferenced, tests true if that command was given on the command
    // line. Since exactly one can be, the order of these tests matters only for the two that both
    // look at exportCommand.
    if (*drives) return RunDrives(options);
    if (*tree) return RunTree(options, treeScan, treeDrives, localDrives, treeRefs);
    // Must stand before the plain export test below, which would otherwise send these three
    // formats to RunExport.
    if (*exportCommand && (exportRequest.what == "qcow2" || exportRequest.what == "vmdk" || exportRequest.what == "vhdx")) {
        // Started by the desktop program: the outcome goes into its export record too.
        const int status = RunConvert(options, exportRequest);
        // The text naming the target is passed only for status 0; on failure the status alone
        // carries the outcome. Recording does not alter the exit status, which was saved
        // beforehand.
        RecordSiblingOutcome(status, status == 0 ? "written into " + exportRequest.to : std::string());
        return status;
    }
    if (*exportCommand) return RunExport(options, exportRequest);
    if (*serveCommand) return RunServe(options, serveRequest);
    if (*mountCommand) return RunMount(options, mountRequest);
    if (*info) return RunInfo(options, infoNode, infoScan);
    if (*demo) return RunDemo(demoPath);
    if (*filesCommand) return RunFiles(options, filesRequest);
    if (*copyCommand) return RunCopy(options, copyRequest);
    if (*damage) return RunDamage(options, damageNode, damageScan);
    if (*plan) return RunRescuePlan(options, planRequest);
    // The parser has already refused a command line without a subcommand, so this only covers a
    // command that is registered above but has no test here.
    return kExitUsage;
}
