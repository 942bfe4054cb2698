/*
 * Keeps one small text file per export, so that a later start of the program can tell how an
 * earlier export ended. The record is created with its title, folder, run count and outputs; the
 * process number, the outcome of each run and the mark that a person has seen it are appended as
 * further lines. The process that reports an outcome finds the record through an environment
 * variable. Reading gathers the lines back into a structure, and the final wording comes from the
 * recorded statuses or, where some are lacking, from the files on disk.
 */
#include "export/export_record.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export_plan.h"

namespace corvanta {

namespace {

// One line per value: line breaks inside a value would start a new key.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Builds the path from the root one folder at a time, so it suits absolute paths only. A folder
// that exists already is accepted, and new ones are open to their owner alone.
bool MakeFolders(const std::string& path) {
    std::string sofar;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty()) continue;
        sofar += "/" + part;
        if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The file is opened without O_CREAT, so a record that has been deleted is not brought back by a
// late line.
bool Append(const std::string& record, const std::string& line) {
    // O_NOFOLLOW: the record is ours; a link planted in its place is not followed.
    int fd = ::open(record.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Text and line break go out in one write, so that with O_APPEND lines from different
    // processes do not mix.
    const std::string text = line + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether `pid` is alive and one of our programs (a reused number is someone else).
bool OurProcessRuns(pid_t pid) {
    // Signal 0 delivers nothing and only tests that the process can be reached. Zero and negative
    // numbers are turned away first, as kill would take them for process groups.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "quorrel" || name == "stennix" || name == "corvanta-cli";
}

}  // namespace

std::string ExportRecordFolder() {
    // A relative value is passed over in favour of HOME; when neither is absolute the result is
    // empty and no record is kept.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/corvanta/exports";
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return {};
    return std::string(home) + "/.local/state/corvanta/exports";
}

std::string CreateExportRecord(const ExportRecordStart& start) {
    const std::string folder = ExportRecordFolder();
    if (folder.empty() || !MakeFolders(folder)) return {};
    // Named by the nanosecond of its start, zero-padded: the names sort as the starts.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[32];
    // Second 5 and nanosecond 7 give "00000000005000000007", so comparing names as text compares
    // the times.
    std::snprintf(stamp, sizeof stamp, "%011lld%09ld", (long long)now.tv_sec, long(now.tv_nsec));
    std::string path = folder + "/export-" + stamp + "-XXXXXX";
    // mkstemp fills in the X characters in place and creates the file exclusively, so two exports
    // started at the same instant get separate records.
    int fd = ::mkstemp(path.data());
    if (fd < 0) return {};
    std::string text = "title " + OneLine(start.title) + "\nfolder " + OneLine(start.folder) + "\nstarted " +
                       std::to_string(std::time(nullptr)) + "\nruns " + std::to_string(start.runs) + "\n";
    for (const auto& o : start.outputs) text += "output " + OneLine(o) + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    // A record cut short could lack outputs or its run count, so it is removed and the export goes
    // on without one.
    if (!ok) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

void RecordExportProcess(const std::string& record, pid_t pid) {
    if (!record.empty()) Append(record, "pid " + std::to_string(pid));
}

void RecordSiblingOutcome(int status, const std::string& summary) {
    const char* record = std::getenv(kExportRecordVariable);
    // A process started without the variable records nothing.
    if (!record || *record != '/') return;
    Append(record, "ended " + std::to_string(std::time(nullptr)) + " " + std::to_string(status) + " " + OneLine(summary));
}

void MarkExportRecordSeen(const std::string& record) {
    if (!record.empty()) Append(record, "seen " + std::to_string(std::time(nullptr)));
}

std::vector<EarlierExport> ReadUnseenExportRecords(size_t limit) {
    std::vector<EarlierExport> out;
    const std::string folder = ExportRecordFolder();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir) return out;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::string(entry->d_name).rfind("export-", 0) == 0) names.push_back(entry->d_name);
    ::closedir(dir);
    // Oldest first, so when there are more unseen records than the limit, the newest are the ones
    // left out.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        EarlierExport e;
        e.record = folder + "/" + name;
        std::ifstream in(e.record);
        std::string line;
        bool seen = false;
        pid_t pid = 0;
        while (std::getline(in, line) && line.size() < 65536) {
            const size_t space = line.find(' ');
            // Splits at the first space only, so a path with spaces stays whole: "output /a b/c"
            // gives the value "/a b/c".
            const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "title") e.title = value;
            else if (key == "folder") e.folder = value;
            else if (key == "output") e.outputs.push_back(value);
            else if (key == "runs") e.runs = std::clamp(std::atoi(value.c_str()), 1, 10000);
            else if (key == "started") e.started = std::atoll(value.c_str());
            else if (key == "pid") pid = pid_t(std::atoi(value.c_str()));
            else if (key == "seen") seen = true;
            else if (key == "ended") {
                std::istringstream words(value);
                long long when = 0;
                // Keeps the value 1 when the line breaks off before its status, so such an entry
                // counts as a failure.
                int status = 1;
                words >> when >> status;
                e.statuses.push_back(status);
                std::getline(words >> std::ws, e.summary);
            }
        }
        if (seen) {
            // Shown already; after a month it is of no more use to anyone.
            if (e.started > 0 && e.started < int64_t(std::time(nullptr)) - 30 * 24 * 3600) ::unlink(e.record.c_str());
            continue;
        }
        // Once every run has reported its end the process no longer matters, even if it is still
        // alive.
        e.running = int(e.statuses.size()) < e.runs && OurProcessRuns(pid);
        out.push_back(std::move(e));
        if (out.size() >= limit) break;
    }
    return out;
}

std::string EarlierExportOutcome(const EarlierExport& e, bool& failed) {
    failed = false;
    if (e.running) return "still running";
    int status = 0;
    for (int s : e.statuses) status = CombinedStatus(status, s);
    if (int(e.statuses.size()) == e.runs) {
        // Status 3 and a stop by the user (130) are told in their own words but are not failures.
        failed = status != 0 && status != 3 && status != 130;
        const std::string said = e.summary.empty() ? "" : ": " + e.summary;
        if (status == 0) return "finished" + said;
        if (status == 3) return "finished, not all of it from the source" + said;
        if (status == 130) return "stopped" + said;
        return "Failed" + said;
    }
    // Its end was not recorded (the program quit before a later run could start, or
    // the sibling was killed): the files say what became of it.
    std::vector<std::string> partial, missing;
    for (const auto& o : e.outputs) {
        // Looked for first: a leftover .partial shows the output unfinished even if an older file
        // stands under the final name.
        if (Exists(o + ".partial")) partial.push_back(o + ".partial");
        else if (!Exists(o)) missing.push_back(o);
    }
    failed = true;
    // Needs at least one recorded end and no .partial file: with 1 of 3 runs ended, the later runs
    // are taken as not started.
    if (!e.statuses.empty() && int(e.statuses.size()) < e.runs && partial.empty() && missing.size() > 0)
        return "Failed: only " + std::to_string(e.statuses.size()) + " of its " + std::to_string(e.runs) +
               " runs ran (the program quit before the others could start); " + std::to_string(missing.size()) +
               " files were never written";
    if (!partial.empty())
        return "Failed: it did not finish; what was written is kept as " + partial.front() +
               (partial.size() > 1 ? " and " + std::to_string(partial.size() - 1) + " more .partial files" : "");
    if (!missing.empty()) return "Failed: it did not finish; " + missing.front() + " was never written";
    // Every output exists and none has a .partial beside it, so the failure assumed above is taken
    // back.
    failed = false;
    return "finished (every file is complete; its end was not recorded)";
}

}  // namespace corvanta
