#pragma once
// An output of the sibling programs. A regular file is written as NAME.partial and
// renamed to NAME only once its last byte is written and flushed, so a file under
// its final name is always complete. A block device is written in place, after a
// check that it is large enough, and every byte of it up to the length is written.

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace corvanta {

// The suffix of an output still being written.
inline constexpr const char* kPartialSuffix = ".partial";

// Why `path` cannot be an output before anything starts: a name whose .partial
// form would not fit a file name, or a missing target under /dev. Empty when fine.
std::string CheckOutputName(const std::string& path);

// A signal (SIGINT, SIGTERM) asked the program to stop: every output fails at its
// next write or checkpoint and keeps its .partial file. Safe in a signal handler.
void RequestOutputStop(int signal);
int OutputStopSignal();

// Tests make races deterministic: the hook runs at the named moments of an output's
// life ("opened": NAME.partial is open but not yet locked; "renamed": the file has its
// final name and is still locked). Null: none.
void SetOutputFileHook(std::function<void(const char* moment)> hook);

class OutputFile {
public:
    ~OutputFile();
    // Opens `path` for an output of `length` bytes. NAME.partial is created, locked
    // (flock) for as long as this output lives, and checked to be the file the name
    // names once locked; only then is it emptied.
    bool Open(const std::string& path, uint64_t length);
    // The same for a file `name` (one name, no "/") in the open folder `folder`, which
    // the caller keeps open until Finish; `shownPath` names it in messages. A guest's
    // copy writes so, walking down from the target folder without following a link.
    bool OpenAt(int folder, const std::string& name, const std::string& shownPath, uint64_t length);
    bool WriteAt(uint64_t offset, std::span<const uint8_t> bytes);
    // False (with the reason in error()) once a stop was requested.
    bool Checkpoint();
    // Sets the final length (unwritten ranges read as zeros: holes in a file,
    // written zeros on a device), flushes, gives the file its name while still
    // holding the lock, and closes.
    bool Finish(uint64_t length);
    // Another program wrote NAME.partial by its name (qemu-img): when the name still
    // names the file locked here, flushes it and gives it its name, as Finish does.
    bool FinishWrittenByName();
    const std::string& error() const { return error_; }
    // What holds the bytes written so far: NAME.partial, or the device.
    const std::string& writingPath() const { return writing_; }
    bool isDevice() const { return device_; }
    // Whether anything was created or written (a failed start leaves nothing).
    bool touched() const { return touched_; }

private:
    bool CreatePartial();
    bool Fail(const char* what);
    bool Fail(const std::string& what);
    bool ZeroUnwritten(uint64_t length);
    // Whether NAME.partial still names the open file.
    bool StillOurs();
    // Flushes, renames while locked, closes.
    bool Seal();
    static constexpr uint64_t kWriteBackBytes = 32u << 20;
    int fd_ = -1;
    bool device_ = false;
    bool touched_ = false;
    uint64_t unflushed_ = 0;
    int folder_ = AT_FDCWD;  // or the folder OpenAt was given
    std::string final_;    // the final name, relative to folder_
    std::string partial_;  // NAME.partial, relative to folder_
    std::string path_;     // the final name
    std::string writing_;  // NAME.partial, or the device
    std::string error_;
    std::map<uint64_t, uint64_t> written_;  // device only: start → end of ranges written
};

bool AllZero(std::span<const uint8_t> bytes);

}  // namespace corvanta
