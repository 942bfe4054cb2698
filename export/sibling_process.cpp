/*
 * Starts sibling executables from the running program's own folder and follows them to their end.
 * Starts go through SpawnWords, which builds the argument and environment arrays and calls
 * posix_spawn; a watched start also gets a pipe as its standard error. Poll then drains that pipe,
 * cuts the bytes into lines, sorts progress from messages and reaps the child without waiting.
 * Percentage, last message and exit status change only inside Poll, so the owner has to keep
 * calling it.
 */
#include "export/sibling_process.h"

#include "access/disk_address.h"
#include "export/sibling_arguments.h"
#include "storage/text_split.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <utility>
#include <climits>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvanta {

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink writes no terminating zero, so the string is built from the returned length.
    if (n <= 0) return ".";
    std::string exe(path, size_t(n));
    size_t slash = exe.rfind('/');
    // A program directly under the root keeps its slash: "/prog" gives "/", while "/opt/x/prog"
    // gives "/opt/x".
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> SplitAtSpaces(const std::string& commandLine) { return SplitOn(commandLine, ' '); }

namespace {

// posix_spawn of the sibling from the running executable's folder, its standard
// error going to errorFd when that is not −1; `detach` gives it a session of its
// own, so that a closed terminal or a Ctrl-C there does not end it.
SiblingStart SpawnWords(const char* program, const char* title, std::vector<std::string> words, int errorFd,
                        bool detach, const std::string& extraVariable = {}) {
    std::string path = ExecutableDirectory() + "/" + program;
    std::vector<char*> argv;
    // The pointers lead into this function's own copy of the words, which must stay unchanged
    // until posix_spawn returns.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 2 stays open across the exec, although the pipe's own
    // descriptors are close-on-exec.
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (detach) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    SiblingStart start;
    // The environment as it is, with the extra variable (NAME=VALUE) in place of any
    // of that name.
    std::vector<char*> envp;
    // The name keeps its "=", so NAME= does not also match NAMEX=. With no extra variable, find
    // gives npos, npos + 1 wraps to 0 and the name is empty: the environment then passes
    // unchanged.
    const std::string name = extraVariable.substr(0, extraVariable.find('=') + 1);
    for (char** e = environ; e && *e; ++e)
        if (name.empty() || std::strncmp(*e, name.c_str(), name.size()) != 0) envp.push_back(*e);
    std::string extra = extraVariable;
    // "NAME=" with nothing behind it only removes an inherited variable of that name; none is
    // added.
    if (!extraVariable.empty() && extraVariable.back() != '=') envp.push_back(extra.data());
    envp.push_back(nullptr);
    // posix_spawn returns the error number itself, so rc is reported and not errno.
    int rc = posix_spawn(&start.pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        start.error = rc;
        char text[128];
        std::snprintf(text, sizeof text, "Error creating %s Process. Last Error = 0x%X\n", title, unsigned(rc));
        start.message = text;
        return start;
    }
    start.ok = true;
    return start;
}

int StatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// The identities of the deleted disks the saver's lines name, as the saver reads them.
std::string DeletedLinesVariable(const std::vector<std::string>& words) {
    std::string text;
    std::string error;
    auto job = ParseVhdSaverArguments(std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()), error);
    // Malformed arguments give an empty string, which leaves an inherited variable in place; a
    // parsed job without identities gives "NAME=", which removes it.
    if (!job) return {};
    for (size_t i = 0; i < job->lines.size(); ++i) {
        const VhdSaverLine& line = job->lines[i];
        ImagePlace place;
        place.drive = line.driveNumber;
        place.firstSector = line.firstSector;
        // The number behind the three-letter prefix is the image's: "VHD012.vhd" gives 12, as atoi
        // stops at the dot.
        place = WithRememberedIdentity(place, std::atoi(line.fileName.c_str() + 3));
        if (!place.volumeId.empty())
            text += (text.empty() ? "" : ",") + std::to_string(i) + ":" + place.volumeId + "@" + std::to_string(place.seqno);
    }
    return std::string(kDeletedLinesVariable) + "=" + text;
}

SiblingStart Spawn(Sibling which, const std::string& commandLine, int errorFd, bool detach) {
    std::vector<std::string> words = SplitAtSpaces(commandLine);
    std::string variable = which == Sibling::kVhdSaver ? DeletedLinesVariable(words) : std::string();
    return SpawnWords(which == Sibling::kVhdSaver ? "quorrel" : "stennix", which == Sibling::kVhdSaver ? "Quorrel" : "Stennix",
                      std::move(words), errorFd, detach, variable);
}

}  // namespace

SiblingStart StartSibling(Sibling which, const std::string& commandLine) { return Spawn(which, commandLine, -1, false); }

std::unique_ptr<SiblingProcess> SiblingProcess::Start(Sibling which, const std::string& commandLine,
                                                      std::string* message) {
    return Watch([&](int fd) { return Spawn(which, commandLine, fd, true); }, message);
}

std::unique_ptr<SiblingProcess> SiblingProcess::StartFrontEnd(const std::vector<std::string>& arguments,
                                                              std::string* message) {
    std::vector<std::string> words = {"corvanta-cli"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The arguments are never joined and split again, so one that contains spaces stays a single
    // word.
    return Watch([&](int fd) { return SpawnWords("corvanta-cli", "corvanta-cli", words, fd, true); }, message);
}

std::unique_ptr<SiblingProcess> SiblingProcess::Watch(const std::function<SiblingStart(int)>& spawn,
                                                      std::string* message) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (message) *message = std::string("cannot make a pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // The parent's write end must be closed once the child has its copy, or the read end would
    // never report end of file.
    SiblingStart start = spawn(pipeFds[1]);
    ::close(pipeFds[1]);
    if (!start.ok) {
        ::close(pipeFds[0]);
        if (message) *message = start.message;
        return nullptr;
    }
    // Only the read end becomes non-blocking; the child's writes still block when the pipe is
    // full.
    fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<SiblingProcess>(new SiblingProcess(start.pid, pipeFds[0]));
}

SiblingProcess::~SiblingProcess() {
    if (!running_) {
        ::close(fd_);
        return;
    }
    // Still writing the user's data: let it finish, read what it says so that it
    // never blocks on a full pipe, and reap it.
    std::thread([pid = pid_, fd = fd_] {
        // Blocking reads again: otherwise an empty pipe would end the loop with EAGAIN and close
        // the read end under a sibling that still writes.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[4096];
        while (true) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR)) continue;
            break;
        }
        ::close(fd);
        WaitSibling(pid);
    }).detach();
}

void SiblingProcess::TakeLine(std::string line) {
    // "quorrel: 42%" (a plain progress line) or a bar ending in "42%" or "… MiB/s".
    size_t percentAt = line.rfind('%');
    // Walks back from the last percent sign over its digits. In "quorrel: 42%" the sign is at 11
    // and digits stops at 9, so atoi reads 42. Without a digit before the sign, or with other text
    // behind it, the line is a message.
    size_t digits = percentAt;
    while (digits != std::string::npos && digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])))
        --digits;
    bool progress = percentAt != std::string::npos && digits < percentAt &&
                    (line.find("MiB/s", percentAt) != std::string::npos || percentAt + 1 == line.size());
    if (progress) percent_ = std::atoi(line.c_str() + digits);
    else if (!line.empty()) lastMessage_ = line;
    lines_.push_back(std::move(line));
}

void SiblingProcess::ReadAvailable() {
    char buffer[4096];
    while (true) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Ends on end of file and on EAGAIN alike; waitpid, not the pipe, decides whether the
        // sibling has ended.
        if (n <= 0) break;
        partial_.append(buffer, size_t(n));
    }
    size_t start = 0;
    for (size_t i = 0; i < partial_.size(); ++i) {
        // A carriage return ends a line too, so each redraw of a progress bar counts as one;
        // "\r\n" yields an additional empty line.
        if (partial_[i] != '\n' && partial_[i] != '\r') continue;
        TakeLine(partial_.substr(start, i - start));
        start = i + 1;
    }
    // An unfinished tail waits for the next read: "a\nb" hands over "a" and keeps "b".
    partial_.erase(0, start);
}

bool SiblingProcess::Poll() {
    if (!running_) return false;
    ReadAvailable();
    int status = 0;
    // WNOHANG makes this return 0 while the child runs, which leaves the state as it is.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        running_ = false;
        exitStatus_ = StatusOf(status);
        ReadAvailable();  // what it wrote just before it ended
        // A last line without a line end would otherwise stay in partial_ and never be reported.
        if (!partial_.empty()) TakeLine(std::exchange(partial_, {}));
    } else if (r < 0 && errno != EINTR) {
        // The child cannot be waited for, so its real status is unknown and counts as failure;
        // polling stops here.
        running_ = false;
        exitStatus_ = 1;
    }
    return running_;
}

std::vector<std::string> SiblingProcess::TakeLines() { return std::exchange(lines_, {}); }

int WaitSibling(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // An interrupted wait is repeated; any other error gives 1.
        if (errno != EINTR) return 1;
    }
    return StatusOf(status);
}

}  // namespace corvanta
