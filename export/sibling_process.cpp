#include "export/sibling_process.h"

#include "storage/text_split.h"

#include <cerrno>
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
    if (n <= 0) return ".";
    std::string exe(path, size_t(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

std::vector<std::string> SplitAtSpaces(const std::string& commandLine) { return SplitOn(commandLine, ' '); }

SiblingStart StartSibling(Sibling which, const std::string& commandLine) {
    const char* program = which == Sibling::kVhdSaver ? "quorrel" : "stennix";
    const char* title = which == Sibling::kVhdSaver ? "Quorrel" : "Stennix";
    std::string path = ExecutableDirectory() + "/" + program;
    std::vector<std::string> words = SplitAtSpaces(commandLine);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    SiblingStart start;
    int rc = posix_spawn(&start.pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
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

int WaitSibling(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace corvanta
