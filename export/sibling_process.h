#pragma once
// Starting the sibling programs: from the running program's own folder, without a
// shell, with the command line split at single spaces.

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvanta {

enum class Sibling { kVhdSaver, kBlockCopier };

struct SiblingStart {
    bool ok = false;
    pid_t pid = -1;
    int error = 0;        // errno of a failed start
    std::string message;  // "Error creating … Process. Last Error = 0x…" when it failed
};

// The folder that holds the running executable.
std::string ExecutableDirectory();
std::vector<std::string> SplitAtSpaces(const std::string& commandLine);

// Starts `quorrel` or `stennix` from ExecutableDirectory() with the command line's
// words as its arguments (its first word, "Quorrel.exe" or "Stennix.exe", as argv[0]).
// The environment, with the drive map, is passed on.
SiblingStart StartSibling(Sibling which, const std::string& commandLine);

// Waits for a started sibling; its exit status, or 128 + the signal that ended it.
int WaitSibling(pid_t pid);

// A sibling started without waiting for it, as the desktop program starts them:
// its standard error (progress lines "quorrel: 42%" and the summary line) is read
// through a pipe as it comes, and its end is learnt by polling. Never blocks. It
// runs in a session of its own: the program that started it may quit, and its
// terminal close, while it writes the user's data.
class SiblingProcess {
public:
    // Null, with "Error creating … Process. Last Error = 0x…" in `message`, when it
    // cannot be started.
    static std::unique_ptr<SiblingProcess> Start(Sibling which, const std::string& commandLine, std::string* message);
    // corvanta-cli from the same folder, with these arguments as they are (mount, and
    // the conversions qemu-img writes), watched the same way.
    static std::unique_ptr<SiblingProcess> StartFrontEnd(const std::vector<std::string>& arguments, std::string* message);
    // Never kills a sibling that still runs (it is writing the user's data): a
    // thread of its own then drains its output and reaps it, so no zombie is left.
    ~SiblingProcess();
    SiblingProcess(const SiblingProcess&) = delete;
    SiblingProcess& operator=(const SiblingProcess&) = delete;

    // Reads what the sibling wrote so far and notices its end. True while it runs.
    bool Poll();
    bool running() const { return running_; }
    // Exit status once ended: 0, 3, 1, 2 as the siblings say, or 128 + a signal.
    int exitStatus() const { return exitStatus_; }
    // The last percentage it reported, or −1.
    int percent() const { return percent_; }
    // The last line that was not a progress line (at the end: its summary).
    const std::string& lastMessage() const { return lastMessage_; }
    // Every line read since the last call.
    std::vector<std::string> TakeLines();
    // The pipe's read end, for a front end that watches it (QSocketNotifier, poll).
    int outputFd() const { return fd_; }
    pid_t pid() const { return pid_; }

private:
    SiblingProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    static std::unique_ptr<SiblingProcess> Watch(const std::function<SiblingStart(int errorFd)>& spawn,
                                                 std::string* message);
    void ReadAvailable();
    void TakeLine(std::string line);

    pid_t pid_;
    int fd_;
    bool running_ = true;
    int exitStatus_ = -1;
    int percent_ = -1;
    std::string partial_;
    std::string lastMessage_;
    std::vector<std::string> lines_;
};

}  // namespace corvanta
