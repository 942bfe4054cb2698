/*
 * Runs nbdkit as a child process serving one disk, from building its command line to putting its
 * wait status into words. StartNbdServer launches it through SpawnTool and hands back an
 * NbdServer, whose pid is positive only while there is a child left to reap. StopNbdServer uses
 * that pid, reaps the child and sets the flags by which NbdServerEnd tells a requested death from
 * a crash. A status must therefore be explained with the same NbdServer that was stopped.
 */
#include "cli/nbd_server.h"
#include "cli/private_folders.h"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "export/sibling_process.h"

extern char** environ;

namespace corvanta::cli {

std::string PluginPath() {
    // Beside the programs (a build), then where the package puts it relative to them.
    for (std::string candidate : {ExecutableDirectory() + "/nbdkit-corvanta-plugin.so",
                                  ExecutableDirectory() + "/../" CORVANTA_PLUGIN_DIR "/nbdkit-corvanta-plugin.so"}) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0) return candidate;
    }
    return "corvanta";  // nbdkit's own plugin folder
}

pid_t SpawnTool(const std::vector<std::string>& argv, int stdoutFd, const std::vector<std::string>& extraEnv,
                bool ownGroup) {
    // The child's environment is our own followed by extraEnv. The pointer arrays built below
    // point into these strings and into argv, so neither may change until posix_spawnp has
    // returned.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With a negative stdoutFd the child simply inherits our standard output.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    // An ignored signal stays ignored across exec, so these three are put back to their defaults
    // in the child.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) {
        // Group 0 means a new group whose id is the child's own pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno; it is copied there because
        // callers build their message from errno.
        errno = rc;
        return -1;
    }
    return pid;
}

NbdServer StartNbdServer(const NbdServe& serve) {
    NbdServer server;
    const std::string folder = MakePrivateFolder("nbd");
    if (folder.empty()) {
        server.error = std::string("cannot make a private folder: ") + std::strerror(errno);
        return server;
    }
    const std::string pidFile = std::string(folder) + "/nbdkit.pid";
    // --foreground keeps nbdkit from forking into the background, so the pid we spawned stays the
    // one to wait for and signal. --exit-with-parent ends it if we die without stopping it.
    std::vector<std::string> argv = {"nbdkit", "--readonly", "--foreground", "--exit-with-parent", "-P", pidFile,
                                     "--threads", std::to_string(serve.threads)};
    if (!serve.socketPath.empty()) {
        argv.insert(argv.end(), {"--unix", serve.socketPath});
    } else {
        argv.insert(argv.end(), {"--port", std::to_string(serve.port), "--ipaddr", serve.bind});
    }
    argv.push_back(PluginPath());
    argv.push_back("disk=" + AddressText(serve.address));
    // Start and length in bytes, not start and end: a window of 4096 bytes at 1048576 gives
    // "window=1048576:4096".
    if (serve.window)
        argv.push_back("window=" + std::to_string(serve.window->start) + ":" + std::to_string(serve.window->bytes));
    if (serve.zeros) argv.push_back("zeros=true");
    if (!serve.reportPath.empty()) argv.push_back("report=" + serve.reportPath);
    std::vector<std::string> extraEnv;
#ifdef CORVANTA_SANITIZER_PRELOAD
    // The plugin carries the sanitizers' calls; nbdkit does not load their runtimes.
    extraEnv = {"LD_PRELOAD=" CORVANTA_SANITIZER_PRELOAD, "ASAN_OPTIONS=detect_leaks=0"};
#endif
    // A group of its own: Ctrl-C at the terminal reaches the client and us, and we end
    // the server once its client is gone, never both at once.
    server.pid = SpawnTool(argv, -1, extraEnv, true);
    if (server.pid < 0) {
        server.error = std::string("cannot start nbdkit (Debian: nbdkit): ") + std::strerror(errno);
        ::rmdir(folder.c_str());
        return server;
    }
    // nbdkit writes its pid file once it accepts connections.
    bool ready = false;
    // 3000 rounds of 10 ms make the 30 seconds named in the message below.
    for (int i = 0; i < 3000 && !ready; ++i) {
        struct stat st {};
        // An empty pid file does not count: it can exist a moment before its content is written.
        ready = ::stat(pidFile.c_str(), &st) == 0 && st.st_size > 0;
        if (ready) break;
        int status = 0;
        if (::waitpid(server.pid, &status, WNOHANG) == server.pid) {
            // waitpid has just reaped the child, so its pid may be reused; -1 keeps a later
            // StopNbdServer from signalling a stranger.
            server.pid = -1;
            server.error = "nbdkit ended before it served the disk (its message is above)";
            break;
        }
        timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    // An nbdkit that ended early has pid -1 here, so it skips this and keeps its own error.
    if (!ready && server.pid > 0) {
        StopNbdServer(server);
        server.error = "nbdkit did not begin to serve within 30 seconds";
    }
    ::unlink(pidFile.c_str());
    ::rmdir(folder.c_str());
    return server;
}

// SIGTERM or SIGINT counts as a normal end only after stopping was set, and SIGKILL only after
// forced; the same signals from elsewhere are reported as a crash.
std::string NbdServerEnd(const NbdServer& server, int status) {
    if (WIFSIGNALED(status)) {
        if (server.stopping && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT)) return {};
        if (server.forced && WTERMSIG(status) == SIGKILL) return {};
        return "nbdkit crashed (signal " + std::to_string(WTERMSIG(status)) + ", " + strsignal(WTERMSIG(status)) +
               "; its message is above)";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "nbdkit exited with status " + std::to_string(WEXITSTATUS(status)) + " (its message is above)";
    return {};
}

// Safe to repeat: pid is -1 after the first call, so a second returns 0 at once.
int StopNbdServer(NbdServer& server) {
    if (server.pid <= 0) return 0;
    server.stopping = true;
    ::kill(server.pid, SIGTERM);
    int status = 0;
    // Its client is gone by now, so nothing it still holds is owed to anyone; an
    // nbdkit stuck in its own exit (seen: a library's exit handler waiting on a lock)
    // must not hold the command for ever.
    for (int tick = 0;; ++tick) {
        pid_t ended = ::waitpid(server.pid, &status, WNOHANG);
        // An error other than EINTR, such as no such child, also ends the wait, leaving status at
        // 0.
        if (ended == server.pid || (ended < 0 && errno != EINTR)) break;
        // 1000 rounds of 10 ms are the 10 seconds of grace.
        if (tick == 1000) {
            std::fprintf(stderr, "corvanta-cli: nbdkit had not ended 10 seconds after it was asked to; ending it\n");
            server.forced = true;
            ::kill(server.pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it is repeated only when a signal
            // interrupts it.
            while (::waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        timespec tick10ms{0, 10 * 1000 * 1000};
        nanosleep(&tick10ms, nullptr);
    }
    server.pid = -1;
    return status;
}

}  // namespace corvanta::cli
