// corvanta-cli export qcow2|vmdk|vhdx: a disk (or one partition of it) for another
// hypervisor. qemu-img writes the format, reading the disk from the project's nbdkit
// plugin over a private socket; we never write those formats by hand. The output is
// NAME.partial until complete, as every export's is.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/nbd_server.h"
#include "cli/private_folders.h"
#include "cli/served_node.h"
#include "console/progress.h"
#include "access/copy_report.h"
#include "export/output_file.h"
#include "export/source_guard.h"
#include "storage/drive_list.h"

namespace corvanta::cli {

namespace {

// The handler does nothing but set this flag. The loops in RunConvert pass the stop on to
// qemu-img, and the final verdict reads it again.
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) { stopRequested = 1; }

// qemu-img -p prints "    (12.34/100%)" lines, ended by carriage returns.
int ParseQemuProgress(const std::string& text) {
    // Takes the last parenthesis in the line. For "(12.34/100%)" atoi stops at the point and gives
    // 12; a line without a parenthesis gives −1, which the caller skips.
    size_t open = text.rfind('(');
    if (open == std::string::npos) return -1;
    return std::atoi(text.c_str() + open + 1);
}

}  // namespace

// Checks the target, claims NAME.partial, starts the disk server, runs qemu-img against its
// socket, then reads the server's report of what was zeroed. Each failure on the way undoes what
// was set up before it. The target gets its name only at the end, after qemu-img and the server
// have both ended well.
int RunConvert(const GlobalOptions&, const ExportOptions& request) {
    struct stat st {};
    if (::stat(request.to.c_str(), &st) != 0) {
        PrintError("the output folder does not exist: " + request.to);
        return kExitFailure;
    }
    if (!S_ISDIR(st.st_mode)) {
        PrintError("--to takes a folder, and " + request.to + " is not one: the file is named after the disk in it (" +
                   "VHDnnn." + request.what + ")");
        return kExitFailure;
    }
    ServedNode node = LocateServedNode(request.node, request.scan, true);
    if (node.exit != kExitOk) return node.exit;
    // back() needs a non-empty string, which holds here because stat fails on an empty path.
    // "/out" and "/out/" give the same target.
    const std::string target = request.to + (request.to.back() == '/' ? "" : "/") + node.fileStem + "." + request.what;
    if (std::string why = CheckOutputName(target); !why.empty()) {
        PrintError("export refused: " + why);
        return kExitFailure;
    }
    // Writing onto a drive that is being read would destroy the source, so this comes before
    // anything is created and --force does not lift it.
    if (std::string why = CheckOutputAgainstSources(target, SourceDrivePaths()); !why.empty()) {
        PrintError("refusing to write " + target + ": " + why);
        return kExitFailure;
    }
    // lstat does not follow links, so a symbolic link counts as existing even when it points
    // nowhere.
    if (::lstat(target.c_str(), &st) == 0 && !request.force) {
        PrintError(target + " already exists; use --force to replace it");
        return kExitFailure;
    }
    const std::string partial = target + ".partial";
    // NAME.partial is ours, locked, from before qemu-img starts until it has its
    // name: a second export of the same name is refused, and can never take the file.
    // (qemu's own locks are fcntl locks and do not meet ours.)
    OutputFile out;
    if (!out.Open(target, 0)) {
        PrintError("export refused: " + out.error());
        return kExitFailure;
    }

    RemoveLeftoverFolders();
    const std::string folder = MakePrivateFolder("convert");
    if (folder.empty()) {
        PrintError(std::string("cannot make a private folder: ") + std::strerror(errno));
        return kExitFailure;
    }
    NbdServe serve;
    serve.address = node.address;
    serve.window = node.window;
    serve.zeros = true;  // a copy goes on past what cannot be read, and says so
    serve.socketPath = std::string(folder) + "/disk.sock";
    serve.reportPath = std::string(folder) + "/zeros.txt";
    // The folder goes last, because rmdir removes only an empty one. Files that were never made
    // just fail to unlink.
    auto cleanUp = [&] {
        ::unlink(serve.socketPath.c_str());
        ::unlink(serve.reportPath.c_str());
        ::rmdir(folder.c_str());
    };

    // Installed before the server starts, so a stop during startup sets the flag and does not end
    // the process with the folder left behind. sa_flags is zero, without SA_RESTART, so a signal
    // interrupts the wait for qemu-img.
    struct sigaction stop {}, oldInt {}, oldTerm {};
    stop.sa_handler = OnStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);
    auto restore = [&] {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    };
    NbdServer server = StartNbdServer(serve);
    if (server.pid < 0) {
        restore();
        cleanUp();
        PrintError(server.error);
        return kExitFailure;
    }
    // Always "-f raw": served bytes that begin like a qcow2 header are a disk's
    // contents, never to be probed as an image format.
    std::vector<std::string> argv = {"qemu-img", "convert", "-p", "-f", "raw", "-O", request.what,
                                     "nbd+unix:///?socket=" + serve.socketPath, partial};
    // For the user to read: the arguments are joined by spaces without quoting, while SpawnTool
    // gets them as separate strings.
    std::fprintf(stderr, "%s\n", [&] {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        return line;
    }().c_str());
    int pipeFds[2];
    // Close-on-exec keeps stray copies of both ends out of started programs. A write end left open
    // anywhere would keep the read loop from seeing the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        StopNbdServer(server);
        restore();
        cleanUp();
        PrintError("cannot make a pipe");
        return kExitFailure;
    }
    // Our own copy of the write end is closed straight after the spawn, whether it worked or not;
    // otherwise read would never return 0 once qemu-img is done.
    pid_t qemu = SpawnTool(argv, pipeFds[1]);
    ::close(pipeFds[1]);
    int status = 0;
    if (qemu < 0) {
        ::close(pipeFds[0]);
        StopNbdServer(server);
        restore();
        cleanUp();
        PrintError(std::string("cannot start qemu-img (Debian: qemu-utils): ") + std::strerror(errno));
        return kExitFailure;
    }
    console::ProgressPrinter progress("qemu-img");
    std::string pending;
    char buffer[256];
    // Makes sure qemu-img is sent SIGTERM once, whether the stop is noticed in the read loop or in
    // the wait after it.
    bool told = false;
    for (;;) {
        // A stop that lands between two reads is seen within a fifth of a second.
        if (stopRequested && !told) {
            ::kill(qemu, SIGTERM);
            told = true;
        }
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (::poll(&ready, 1, 200) == 0) continue;
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A line may be split between reads, so `pending` carries the unfinished part over: "(12."
        // and then "34/100%)" with its carriage return still give 12.
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\r' || buffer[i] == '\n') {
                if (int percent = ParseQemuProgress(pending); percent >= 0) progress.Update(percent);
                pending.clear();
            } else {
                pending += buffer[i];
            }
        }
    }
    ::close(pipeFds[0]);
    // The end of the output does not prove that qemu-img has exited. An interrupted wait is tried
    // again, after passing on a stop that has just arrived.
    while (::waitpid(qemu, &status, 0) < 0 && errno == EINTR) {
        if (stopRequested && !told) {
            ::kill(qemu, SIGTERM);
            told = true;
        }
    }
    // The server is stopped only once qemu-img, its client, is gone, and before its report is
    // read. An empty text means that it ended well.
    const std::string serverEnd = NbdServerEnd(server, StopNbdServer(server));
    restore();

    // What the plugin read as zeros.
    CopyReport report;
    uint64_t parentless = 0;
    std::ifstream zeros(serve.reportPath);
    std::string word;
    uint64_t value = 0;
    // Each entry is a word and a number. The "unlisted" words add to the counts only: "unlisted
    // 12" adds 12 sectors that will not appear in the printed list. A missing file gives no
    // entries.
    while (zeros >> word >> value) {
        if (word == "unreadable") report.Unreadable(value);
        else if (word == "unlisted") report.unreadableCount += value;
        else if (word == "parentless") parentless += value;
        else if (word == "outside") report.Outside(value);
        else if (word == "outsideunlisted") report.outsideCount += value;
        else if (word == "uncertain") {
            // This entry has two more numbers. They must be read here, or the next turn would take
            // the first of them for a word.
            UncertainBlock u{value};
            zeros >> u.block >> u.bitmapSector;
            report.uncertainBlocks.push_back(u);
        }
    }
    // Deletes the report file too, so it can run only after the loop above.
    cleanUp();

    // An exit code of 0 is not enough: if the server ended badly or a stop came in, the copy may
    // have holes that nobody reported.
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !stopRequested && serverEnd.empty();
    if (!serverEnd.empty()) PrintError(serverEnd + ": what it served may be incomplete");
    if (!finished) {
        progress.Finish();
        struct stat kept {};
        bool any = ::stat(partial.c_str(), &kept) == 0;
        std::string what = any ? target + " is incomplete; what was written is kept as " + partial
                               : target + " was not written";
        // A stop seen here, or a SIGINT that killed qemu-img itself, exits with 130. Any other bad
        // end is a failure.
        if (stopRequested || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) {
            std::fprintf(stderr, "corvanta-cli: stopped: %s\n", what.c_str());
            return kExitInterrupted;
        }
        PrintError("qemu-img failed (its message is above): " + what);
        return kExitFailure;
    }
    if (!out.FinishWrittenByName()) {
        PrintError("cannot finish " + target + ": " + out.error() + "; " + partial + " is left as it is");
        return kExitFailure;
    }
    progress.Update(100);
    progress.Finish();
    // From here on the file is complete under its own name. What follows only says which parts are
    // not the disk's true contents, and sets the exit code.
    bool incomplete = false;
    if (report.unreadableCount) {
        std::fprintf(stderr, "corvanta-cli: %llu unreadable sectors written as zeros (drive sectors %s)\n",
                     (unsigned long long)report.unreadableCount, report.ListText().c_str());
        incomplete = true;
    }
    if (report.outsideCount) {
        std::fprintf(stderr, "corvanta-cli: %s: %s written as zeros\n", node.name.c_str(), report.OutsideText().c_str());
        incomplete = true;
    }
    for (const UncertainBlock& u : report.uncertainBlocks) {
        std::fprintf(stderr, "corvanta-cli: %s: %s; its sectors were taken from the image where readable and not "
                     "blank, else from the parent\n", node.name.c_str(), UncertainBlockText(u).c_str());
        incomplete = true;
    }
    if (parentless) {
        std::fprintf(stderr, "corvanta-cli: parent not found: %llu sectors not held by this disk written as zeros\n",
                     (unsigned long long)parentless);
        incomplete = true;
    }
    for (const auto& warning : node.warnings) {
        std::fprintf(stderr, "corvanta-cli: %s\n", warning.c_str());
        incomplete = true;
    }
    std::fprintf(stderr, "corvanta-cli: wrote %s\n", target.c_str());
    // Tested first, so it wins over `incomplete`: the code is 1 although the file was written.
    // Zeros, uncertain blocks or warnings alone give 3.
    if (node.lessThanHeld) return kExitFailure;
    return incomplete ? kExitUnreadable : kExitOk;
}

}  // namespace corvanta::cli
