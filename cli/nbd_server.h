#pragma once
// nbdkit with the project's plugin, serving one disk read-only: for `serve`, and on
// a private socket for the conversions that qemu-img writes.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "access/disk_reader.h"

namespace corvanta::cli {

struct NbdServe {
    std::string locator;            // the disk's saver line (LocateDisk)
    std::optional<ByteWindow> window;  // a partition; none: the whole disk
    bool zeros = false;
    std::string reportPath;         // where the plugin lists what it read as zeros
    std::string socketPath;         // a Unix socket, or
    int port = 0;                   // a TCP port on
    std::string bind = "127.0.0.1";
    bool foreground = false;        // serve: nbdkit's messages on our standard error
};

struct NbdServer {
    pid_t pid = -1;
    std::string error;  // why it did not start
};

// Starts nbdkit and waits until it accepts connections (or has ended).
NbdServer StartNbdServer(const NbdServe& serve);
// Asks nbdkit to end and waits for it; its exit status.
int StopNbdServer(NbdServer& server);

// posix_spawnp of argv with SIGPIPE back at its default (we ignore it), in our
// process group (Ctrl-C at the terminal reaches it too). −1 when it cannot start.
pid_t SpawnTool(const std::vector<std::string>& argv, int stdoutFd = -1, const std::vector<std::string>& extraEnv = {});

// Where the plugin is: beside the running program, else nbdkit's own folder.
std::string PluginPath();

}  // namespace corvanta::cli
