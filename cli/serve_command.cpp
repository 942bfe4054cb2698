// corvanta-cli serve: one disk over NBD, read-only, by nbdkit and the project's
// plugin, until Ctrl-C. Listens on 127.0.0.1 unless told otherwise: the disks of a
// dead host are nobody else's business.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/nbd_server.h"
#include "cli/served_node.h"

namespace corvanta::cli {

namespace {
volatile pid_t serverPid = -1;
volatile sig_atomic_t endAsked = 0;
// nbdkit runs in a group of its own: Ctrl-C, or a signal sent to us, is passed on.
void EndServer(int) {
    endAsked = 1;
    if (serverPid > 0) kill(serverPid, SIGTERM);
}
bool Loopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// What stands in the way of listening at `path`: a socket left by a server that
// ended, another server, or another file. Empty when the path is free.
std::string SocketPathProblem(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
    if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket: choose another --socket path";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool listening = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (listening) return "another server is listening on " + path + ": end it, or choose another --socket path";
    return path + " is a socket left by a server that has ended: remove it (rm " + path + ") and serve again";
}

}  // namespace

int RunServe(const GlobalOptions&, const ServeOptions& request) {
    if (request.socketPath.empty() == (request.port == 0)) {
        PrintError("serve needs exactly one of --socket PATH and --port N");
        return kExitUsage;
    }
    if (std::string why = SocketPathProblem(request.socketPath); !why.empty()) {
        PrintError(why);
        return kExitFailure;
    }
    ServedNode node = LocateServedNode(request.node, request.scan, request.zeros);
    if (node.exit != kExitOk) return node.exit;
    for (const auto& warning : node.warnings) std::fprintf(stderr, "corvanta-cli: warning: %s\n", warning.c_str());
    NbdServe serve;
    serve.address = node.address;
    serve.window = node.window;
    serve.zeros = request.zeros;
    serve.socketPath = request.socketPath;
    serve.port = request.port;
    serve.bind = request.bind;
    serve.foreground = true;

    // Ctrl-C ends nbdkit, and then us.
    struct sigaction end {}, oldInt {}, oldTerm {};
    end.sa_handler = EndServer;
    sigemptyset(&end.sa_mask);
    sigaction(SIGINT, &end, &oldInt);
    sigaction(SIGTERM, &end, &oldTerm);
    NbdServer server = StartNbdServer(serve);
    serverPid = server.pid;
    if (server.pid < 0) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        PrintError(server.error);
        return kExitFailure;
    }
    std::string where = !request.socketPath.empty() ? "nbd+unix:///?socket=" + request.socketPath
                                                    : "nbd://" + request.bind + ":" + std::to_string(request.port);
    std::fprintf(stderr, "corvanta-cli: serving %s read-only at %s%s; Ctrl-C ends it\n", node.name.c_str(),
                 where.c_str(), request.zeros ? " (unreadable sectors read as zeros)" : "");
    if (request.socketPath.empty() && !Loopback(request.bind))
        std::fprintf(stderr,
                     "corvanta-cli: warning: listening on %s: anyone who can reach port %d of this machine can read the "
                     "disk, without a password and unencrypted; --bind 127.0.0.1 (the default) keeps it to this "
                     "machine, and ssh -L reaches it from another\n",
                     request.bind.c_str(), request.port);
    std::fprintf(stderr, "  qemu-img convert -f raw -O qcow2 '%s' %s.qcow2\n", where.c_str(), node.fileStem.c_str());
    int status = 0;
    while (waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    serverPid = -1;
    // The socket goes with the server (only ever a socket: never another file at that path).
    struct stat st {};
    if (!request.socketPath.empty() && lstat(request.socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(request.socketPath.c_str());
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    // Ended by Ctrl-C or a signal is how serving ends; any other end is a failure.
    server.stopping = endAsked != 0;
    if (std::string why = NbdServerEnd(server, status); !why.empty()) {
        PrintError(why + ": " + node.name + " is no longer served");
        return kExitFailure;
    }
    std::fprintf(stderr, "corvanta-cli: no longer serving %s\n", node.name.c_str());
    return kExitOk;
}

}  // namespace corvanta::cli
