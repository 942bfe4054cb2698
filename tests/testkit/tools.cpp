/*
 * Starts programs for tests and collects what they print. RunCommand does the main work: it feeds
 * standard input, gathers both output streams and waits for the exit; MustRun, RunCli and QemuRaw
 * build on it. StartInBackground returns at once and leaves waiting for the process to the caller.
 * The path helpers join names to folders fixed when the tests are built.
 */
#include "testkit/tools.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <memory>

#include "testkit/temp_dir.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvanta::testkit {

int StartInBackground(const std::vector<std::string>& argv, const std::string& errFile) {
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (auto& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, unlike the posix_spawnp in RunCommand, so argv[0] has to
    // be a path to the program.
    const int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? int(pid) : -1;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2], errPipe[2];
    // The close-on-exec flag keeps the child from holding spare pipe ends, which would hold back
    // end of file. The copies made by dup2 on 0, 1 and 2 do not carry the flag and so survive.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    for (const auto& e : extraEnv) envStore.push_back(e);
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here too: while the parent held a write end, reading the
    // output would not reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    CommandResult result;
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        // posix_spawnp returns its error code instead of setting errno. The status stays at -1, so
        // callers see a failed start as a failed command.
        result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    size_t written = 0;
    // Without input the pipe is closed at once, so a child that reads standard input sees its end
    // instead of waiting.
    if (input.empty()) { close(inPipe[1]); inPipe[1] = -1; }
    // Both outputs are watched together, because a child blocked on one full pipe could otherwise
    // wait forever while the parent reads the other.
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inPipe[1], POLLOUT, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        int nfds = inPipe[1] >= 0 ? 3 : 2;
        if (poll(fds, nfds, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                // End of file or an error retires this stream; poll skips negative descriptors,
                // and the loop ends when both are retired.
                if (n <= 0) { close(fds[i].fd); fds[i].fd = -1; --open; }
                else (i == 0 ? result.out : result.err).append(buffer, size_t(n));
            }
        }
        if (inPipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
            ssize_t n = write(inPipe[1], input.data() + written, input.size() - written);
            if (n > 0) written += size_t(n);
            if (n <= 0 || written == input.size()) { close(inPipe[1]); inPipe[1] = -1; }
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    int status = 0;
    // Waiting comes after the output is drained, and it also reaps the child so that no zombie
    // remains.
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void MustRun(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult r = RunCommand(argv, input);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.status) + "): " + r.err);
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // EXPECT marks the test as failed but does not stop it, so the caller still gets a value after
    // a parse error.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
    return value;
}

std::string Golden(const std::string& name) {
    auto bytes = ReadAll(std::string(CORVANTA_GOLDEN) + "/" + name);
    return std::string(bytes.begin(), bytes.end());
}

CommandResult RunCli(const std::string& disk, std::vector<std::string> args, const std::vector<std::string>& env) {
    // The program and drive go in front, so `args` holds just the command and its options.
    args.insert(args.begin(), {Binary("corvanta-cli"), "--drive", disk});
    return RunCommand(args, "", env);
}

std::vector<uint8_t> QemuRaw(const std::string& vhd, const std::string& scratch) {
    MustRun({"qemu-img", "convert", "-f", "vpc", "-O", "raw", vhd, scratch});
    return ReadAll(scratch);
}

std::string Fixture(const std::string& relative) { return std::string(CORVANTA_FIXTURES) + "/" + relative; }
std::string Binary(const std::string& name) { return std::string(CORVANTA_BIN) + "/" + name; }

}  // namespace corvanta::testkit
