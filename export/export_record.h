#pragma once
// A record of each export the desktop program starts, kept under the user's state
// folder, so that the next start can tell how the exports that ran on after it quit
// finished. The sibling writes its own outcome into the record named by
// CORVANTA_EXPORT_RECORD (its command line stays as it is); an export whose end was
// never recorded is judged by its files: NAME complete, or NAME.partial left.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvanta {

inline constexpr const char* kExportRecordVariable = "CORVANTA_EXPORT_RECORD";

// $XDG_STATE_HOME/corvanta/exports, else ~/.local/state/corvanta/exports.
std::string ExportRecordFolder();

struct ExportRecordStart {
    std::string title;
    std::string folder;
    int runs = 1;
    std::vector<std::string> outputs;
};
// Creates a record (its folder too, private to the user); its path, or empty.
std::string CreateExportRecord(const ExportRecordStart& start);
// The first sibling's process, for telling "still running" later.
void RecordExportProcess(const std::string& record, pid_t pid);
// Called by a sibling as it ends: appends its exit status and last words to the
// record CORVANTA_EXPORT_RECORD names, if any.
void RecordSiblingOutcome(int exitStatus, const std::string& summary);
// The program saw the end itself (or showed it): not to be shown again.
void MarkExportRecordSeen(const std::string& record);

struct EarlierExport {
    std::string record;
    std::string title, folder;
    int runs = 1;
    std::vector<std::string> outputs;
    std::vector<int> statuses;  // of the runs that recorded their end
    std::string summary;        // the last run's last words
    int64_t started = 0;
    bool running = false;       // its sibling is still at work
};
// Records not yet seen, oldest first (at most `limit`).
std::vector<EarlierExport> ReadUnseenExportRecords(size_t limit = 50);
// Its outcome in a person's words, and whether that is a failure.
std::string EarlierExportOutcome(const EarlierExport& e, bool& failed);

}  // namespace corvanta
