#pragma once
// nbdkit with the project's plugin, serving one disk read-only: for `serve`, and on
// a private socket for the conversions that qemu-img writes.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "access/disk_address.h"
#include "access/disk_reader.h"

namespace corvanta::cli {

struct NbdServe {
    DiskAddress address;            // the disk to serve
    std::optional<ByteWindow> window;  // a partition; none: the whole disk
    bool zeros = false;
    std::string reportPath;         // where the plugin lists what it read as zeros
    std::string socketPath;         // a Unix socket, or
    int port = 0;                   // a TCP port on
    std::string bind = "127.0.0.1";
    bool foreground = false;        // serve: nbdkit's messages on our standard error
    // nbdkit 1.32 aborts on an assertion when a client is killed in the middle of a
    // read with more than one thread at work; with one it goes on serving.
    int threads = 1;
};

struct NbdServer {
    pid_t pid = -1;
    std::string error;  // why it did not start
    bool stopping = false;  // we asked it to end
    bool forced = false;    // it had not ended 10 s after being asked, and was killed
};

// How nbdkit ended, for a person: "" when it ended as asked (or exited 0), else
// "nbdkit crashed (signal 6, Aborted)" or "nbdkit exited with status 1".
std::string NbdServerEnd(const NbdServer& server, int waitStatus);

// Starts nbdkit and waits until it accepts connections (or has ended).
NbdServer StartNbdServer(const NbdServe& serve);
// Asks nbdkit to end and waits for it; its wait status (see NbdServerEnd).
int StopNbdServer(NbdServer& server);

// posix_spawnp of argv with SIGPIPE back at its default (we ignore it), in our
// process group (Ctrl-C at the terminal reaches it too), or in a group of its own
// (then only we end it). −1 when it cannot start.
pid_t SpawnTool(const std::vector<std::string>& argv, int stdoutFd = -1, const std::vector<std::string>& extraEnv = {},
                bool ownGroup = false);

// Where the plugin is: beside the running program, else nbdkit's own folder.
std::string PluginPath();

}  // namespace corvanta::cli
