/*
 * Resolves the asked path to a chain of guest entries, opens the target folder and walks down from
 * the last entry, writing what it meets. Entry sends each entry to the method for its type, and
 * Folder calls Contents, which calls Entry again, so the recursion carries the guest path, an open
 * folder descriptor and the host path for messages side by side. Nearly every problem becomes a
 * line in one shared outcome and the walk goes on. Which list takes that line matters, because the
 * exit status is worked out from the lists.
 */
#include "files/guest_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/output_file.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// The longest name that still fits with ".partial" behind it.
constexpr size_t kLongestName = NAME_MAX - 8;

// Cuts UTF-8 text to at most `bytes`, never inside a character.
std::string CutUtf8(const std::string& text, size_t bytes) {
    // Stepping back while the first byte cut off is a continuation byte (10xxxxxx) puts the cut at
    // the start of a character. "é" is C3 A9: cut to 1 byte, text[1] is A9, so end falls to 0 and
    // the result is empty rather than half a character.
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Adds a slash only where the folder lacks one: "/" and "a" give "/a", "/a" and "b" give "/a/b".
// The result is for messages and records; entries are never looked up by it.
std::string JoinGuest(const std::string& folder, const std::string& name) {
    return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + name;
}

// Holds the state of one copy: the outcome being filled and the folders already entered. Above has
// to run before Contents or Entry, or a folder that leads back above the starting point would be
// copied once more before it is recognised.
class Copier {
public:
    Copier(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request, GuestCopyOutcome& outcome)
        : fs_(fs), source_(source), request_(request), outcome_(outcome) {}

    // Folders above the one copied: met again below it, they are not followed.
    void Above(const std::vector<GuestEntry>& chain) {
        std::string path;
        for (const GuestEntry& e : chain) {
            // The top entry's name is itself "/", so it replaces the path instead of being joined,
            // which would give "//".
            path = e.name == "/" ? "/" : JoinGuest(path, e.name);
            if (e.type == EntryType::kFolder) visited_.emplace(e.id, path);
        }
    }

    // Copies `entry` into the open folder `folder` as `name` (`shown` is that path
    // for messages; `used`, the names taken there); false when nothing of it was copied.
    bool Entry(const std::string& path, const GuestEntry& entry, int folder, const std::string& name,
               const std::string& shown, size_t depth, std::vector<std::string>& used) {
        // Checked before the deleted note, so that a damaged deleted record is listed once, as
        // left out, and not also as copied.
        if (!entry.problem.empty()) {
            outcome_.leftOut.push_back(path + ": " + entry.problem + (entry.deleted ? " (deleted)" : "") + "; left out");
            return false;
        }
        if (entry.deleted)
            outcome_.deleted.push_back(path + ": deleted; what could still be read was copied, and its clusters may "
                                              "have been reused since");
        switch (entry.type) {
            case EntryType::kFolder: return Folder(path, entry, folder, name, shown, depth);
            case EntryType::kLink: return Link(path, entry, folder, name, shown);
            case EntryType::kFile:
                // Streams follow only once the main data is in place. They get the host path of
                // the containing folder, which is `shown` without its last part, because each
                // stream's own name is added to it.
                if (!File(path, entry, folder, name, shown)) return false;
                Streams(path, entry, folder, name, shown.substr(0, shown.rfind('/')), used);
                return true;
            case EntryType::kOther: break;
        }
        outcome_.notKept.push_back(path + (entry.deleted ? ": deleted, and its record no longer says what it was: "
                                                            "nothing to copy"
                                                          : ": a device, a pipe or a socket: nothing to copy"));
        return false;
    }

    // The entries of `entry` (a folder) into the open folder `into`.
    void Contents(const std::string& path, const GuestEntry& entry, int into, const std::string& shown, size_t depth) {
        // Marked before the listing, so a folder that holds itself is recognised among its own
        // entries. The mark is never taken back: a second way to the same id, even from a sibling
        // folder, is reported and not copied again.
        visited_.emplace(entry.id, path);
        std::vector<GuestEntry> entries;
        std::string error;
        if (!fs_.ListEntries(entry, request_.deleted, entries, error)) {
            outcome_.leftOut.push_back(path + ": " + error);
            return;
        }
        std::vector<std::string> used;
        // All the guest's names are taken before the first one is made safe. Otherwise "a/b" could
        // become "a_b~1" and then clash with a real "a_b~1" listed later.
        for (const GuestEntry& e : entries) used.push_back(e.name);
        for (const GuestEntry& e : entries) {
            std::string name = e.name;
            if (std::string safe = SafeFileName(e.name, used); !safe.empty()) {
                outcome_.renamed.push_back(JoinGuest(path, e.name) + " -> " + safe);
                name = safe;
            }
            // The result is ignored on purpose: the entry has already put its reason in the
            // outcome, and its siblings are still to be copied.
            Entry(JoinGuest(path, e.name), e, into, name, shown + "/" + name, depth + 1, used);
        }
    }

private:
    bool Folder(const std::string& path, const GuestEntry& entry, int parent, const std::string& name,
                const std::string& shown, size_t depth) {
        // Looked up by id, not by path, since a loop gives the same folder an ever longer path.
        // The message names the path under which it was first entered.
        if (auto seen = visited_.find(entry.id); seen != visited_.end()) {
            outcome_.leftOut.push_back(path + " is " + seen->second + " again: not followed");
            return false;
        }
        // Bounds the recursion, and with it the descriptors held open, as each level keeps its
        // folder open until its contents are done.
        if (depth > kDeepestGuestFolder) {
            outcome_.leftOut.push_back(path + ": deeper than " + std::to_string(kDeepestGuestFolder) +
                                       " folders: not followed");
            return false;
        }
        const int fd = MakeFolder(parent, name, shown);
        if (fd < 0) return false;
        // Counts folders that already existed as well as those made here. From this point the
        // folder counts as copied, even if some of its contents fail.
        ++outcome_.folders;
        Contents(path, entry, fd, shown, depth);
        // Has to come after Contents, because creating entries in a folder changes its
        // modification time.
        SetTimes(fd, nullptr, shown, entry);
        ::close(fd);
        return true;
    }

    // The folder `name` in `parent`, made or found, opened without following a link;
    // a link or a file in its place is a conflict (replaced with --force: the link
    // itself, never what it points at).
    int MakeFolder(int parent, const std::string& name, const std::string& shown) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // The second attempt serves --force alone: the first finds a file or a link in the way and
        // removes it, the second makes the folder and opens it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // EEXIST is no failure here. The open that follows tells whether what exists is a real
            // folder, which is then reused with or without --force.
            if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) break;
            const int fd = ::openat(parent, name.c_str(), kFlags);
            if (fd >= 0) return fd;
            // These two errors mean that something other than a folder holds the name. Any other
            // error, such as a lack of permission, would not be cured by replacing it, so it ends
            // the loop and is reported.
            if (errno != ENOTDIR && errno != ELOOP) break;
            if (!request_.force) {
                outcome_.failed.push_back(shown + " already exists and is not a folder (a link or a file); use --force "
                                                  "to replace it");
                return -1;
            }
            // Without AT_REMOVEDIR this removes a file or a link but never a folder.
            if (::unlinkat(parent, name.c_str(), 0) != 0) break;
        }
        outcome_.failed.push_back(shown + ": " + std::strerror(errno));
        return -1;
    }

    // Whether `name` may be written in `folder`: free, or taken and --force given.
    bool Free(int folder, const std::string& name, const std::string& shown) {
        struct stat st {};
        // Looks at the name itself and not through a link, so a link that points nowhere still
        // counts as taken.
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || request_.force) return true;
        outcome_.failed.push_back(shown + " already exists; use --force to replace it");
        return false;
    }

    bool Link(const std::string& path, const GuestEntry& entry, int folder, const std::string& name,
              const std::string& shown) {
        if (!Free(folder, name, shown)) return false;
        // symlinkat cannot replace an existing name, so the link is made under the partial name
        // and renamed over the final one. A partial left from an earlier run is removed first, or
        // symlinkat would fail with EEXIST.
        const std::string partial = name + kPartialSuffix;
        ::unlinkat(folder, partial.c_str(), 0);
        // The target is stored as the guest has it and never resolved here. An empty one is caught
        // before symlinkat, so the message can say that the target could not be read.
        if (entry.linkTarget.empty() || ::symlinkat(entry.linkTarget.c_str(), folder, partial.c_str()) != 0 ||
            ::renameat(folder, partial.c_str(), folder, name.c_str()) != 0) {
            outcome_.failed.push_back(path + ": the link cannot be made (" +
                                      (entry.linkTarget.empty() ? std::string("its target cannot be read") : std::strerror(errno)) +
                                      ")");
            return false;
        }
        ++outcome_.links;
        SetTimes(folder, name.c_str(), shown, entry);
        return true;
    }

    bool File(const std::string& path, const GuestEntry& entry, int folder, const std::string& name,
              const std::string& shown) {
        std::string error;
        // The empty stream name asks for the main data. Failing to open it is a fault on the
        // guest's side, so it goes to leftOut and not to failed, which is kept for writing.
        std::unique_ptr<GuestFile> file = fs_.OpenEntry(entry, "", error);
        if (!file) {
            outcome_.leftOut.push_back(path + ": " + error);
            return false;
        }
        if (!Write(path, *file, folder, name, shown)) return false;
        ++outcome_.files;
        // Set after the data is written, since writing would move the modification time to now.
        SetTimes(folder, name.c_str(), shown, entry);
        return true;
    }

    // Named streams beside their file, as NAME:STREAM made safe as any name.
    void Streams(const std::string& path, const GuestEntry& entry, int folder, const std::string& name,
                 const std::string& shown, std::vector<std::string>& used) {
        // A stream that cannot be opened or written is noted and the next one is tried; the file
        // itself stays copied.
        for (const std::string& stream : entry.streams) {
            std::string error;
            std::unique_ptr<GuestFile> data = fs_.OpenEntry(entry, stream, error);
            if (!data) {
                outcome_.leftOut.push_back(path + ":" + stream + ": " + error);
                continue;
            }
            std::string streamName = name + ":" + stream;
            if (std::string safe = SafeFileName(streamName, used); !safe.empty()) {
                outcome_.renamed.push_back(path + ":" + stream + " -> " + safe);
                streamName = safe;
            }
            std::vector<std::string> failures;
            // Write reports to outcome_.failed, which would turn the exit status to 1. The list is
            // swapped for an empty one during the call and swapped back after it, so `failures`
            // ends up with this stream's messages alone, and the first of them goes into the
            // notKept line.
            std::swap(failures, outcome_.failed);
            const bool written = Write(path + ":" + stream, *data, folder, streamName, shown + "/" + streamName);
            std::swap(failures, outcome_.failed);
            if (!written)
                outcome_.notKept.push_back(path + ":" + stream + ": a named stream, which the target does not take (" +
                                           (failures.empty() ? std::string() : failures.front()) + ")");
        }
    }

    // Copies in steps of up to 1 MiB: a file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB if each
    // returns all it was asked for. `offset` moves by what was really read, so shorter reads are
    // continued where they stopped.
    bool Write(const std::string& path, GuestFile& file, int folder, const std::string& name, const std::string& shown) {
        if (!Free(folder, name, shown)) return false;
        const uint64_t size = file.Size();
        // The log belongs to the source and not to this file, so its count before the first read
        // is what lets the failures of this file be told from earlier ones.
        const uint64_t before = source_.log ? source_.log->Count() : 0;
        OutputFile out;
        if (!out.OpenAt(folder, name, shown, size)) {
            outcome_.failed.push_back(out.error());
            return false;
        }
        std::vector<uint8_t> buffer(1 << 20);
        // Becomes true with the first block that is not all zeros. It decides whether a failed
        // copy leaves its partial file behind or removes it.
        bool wrote = false;
        // A file that could not be written whole: what was written stays in NAME.partial,
        // and a NAME.partial that holds nothing is not left behind.
        auto fail = [&](const std::string& why) {
            if (!wrote) ::unlinkat(folder, (name + kPartialSuffix).c_str(), 0);
            outcome_.failed.push_back(why + (wrote ? "; what was written of " + path + " is kept in " + out.writingPath()
                                                   : "; nothing of " + path + " was kept"));
            return false;
        };
        for (uint64_t offset = 0; offset < size;) {
            const size_t n = file.ReadAt(offset, std::span<uint8_t>(buffer.data(), size_t(std::min<uint64_t>(buffer.size(), size - offset))));
            if (n == 0) break;
            std::span<const uint8_t> bytes(buffer.data(), n);
            // Zeros are left as a hole; the file reads the same.
            const bool zeros = AllZero(bytes);
            if (zeros ? !out.Checkpoint() : !out.WriteAt(offset, bytes)) return fail(out.error());
            wrote = wrote || !zeros;
            offset += n;
            // Zeros count too, and the total runs over the whole copy, so the progress callback
            // gets a sum across files and not a position in this one.
            outcome_.bytes += n;
            if (request_.progress) request_.progress(outcome_.bytes);
        }
        // Given the full size because blocks of zeros were never written: a file that ends in them
        // has to get its length here.
        if (!out.Finish(size)) return fail(out.error());
        for (const std::string& problem : file.TakeProblems()) outcome_.unreadable.push_back(path + ": " + problem);
        if (file.claimedSize)
            outcome_.unreadable.push_back(path + ": its record claims " + std::to_string(file.claimedSize) +
                                          " bytes, more than its volume holds and its blocks map; the " +
                                          std::to_string(size) + " bytes they map were copied");
        // Up to five sectors are named and the rest counted. With 7 new failures and 7 sectors
        // returned, five are listed and "and 2 more" follows; with 3 sectors returned for 7
        // failures, three are listed and "and 4 more" follows.
        if (source_.log && source_.log->Count() > before) {
            const std::vector<uint64_t> sectors = source_.log->SectorsSince(before);
            const uint64_t count = source_.log->Count() - before;
            std::string text = path + ": ";
            for (size_t i = 0; i < sectors.size() && i < 5; ++i)
                text += (i ? ", " : "") + std::string("sector ") + std::to_string(sectors[i]);
            if (count > std::min<size_t>(sectors.size(), 5)) text += " and " + std::to_string(count - std::min<size_t>(sectors.size(), 5)) + " more";
            outcome_.unreadable.push_back(text + " of " + source_.diskName + " could not be read: zeros there");
        }
        return true;
    }

    // Times of `name` in `folder` (or of the open folder itself, name null); a link's own.
    void SetTimes(int folder, const char* name, const std::string& shown, const GuestEntry& entry) {
        // Without a modification time neither time is set, even if the access time is known. With
        // one, a missing access time takes its value. Both are kept in whole seconds.
        if (entry.modified == kUnknownTime) return;
        struct timespec times[2];
        times[0].tv_sec = entry.accessed == kUnknownTime ? entry.modified : entry.accessed;
        times[0].tv_nsec = 0;
        times[1].tv_sec = entry.modified;
        times[1].tv_nsec = 0;
        // A failure here goes to notKept, which leaves the exit status as it is: the data is
        // complete without its times.
        if ((name ? ::utimensat(folder, name, times, AT_SYMLINK_NOFOLLOW) : ::futimens(folder, times)) != 0)
            outcome_.notKept.push_back(shown + ": its times (" + std::strerror(errno) + ")");
    }

    // These four are borrowed, not owned, and have to outlive the copier. Every method adds to the
    // same outcome.
    GuestFileSystem& fs_;
    const GuestSource& source_;
    const GuestCopyRequest& request_;
    GuestCopyOutcome& outcome_;
    std::map<uint64_t, std::string> visited_;  // folders entered: id -> guest path
};

}  // namespace

// An empty result means "use the name as it is", and `used` is then left alone. A made name always
// carries a number and is added to `used`: "a/b.txt" gives "a_b~1.txt", or "a_b~2.txt" if the
// first is taken.
std::string SafeFileName(const std::string& name, std::vector<std::string>& used) {
    const bool fine = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                      name.find('\0') == std::string::npos && name.size() <= kLongestName;
    if (fine) return {};
    std::string safe = name;
    std::replace(safe.begin(), safe.end(), '/', '_');
    safe.erase(std::remove(safe.begin(), safe.end(), '\0'), safe.end());
    // Only reached with these when the name was empty, held nothing but NUL bytes, or was a dot
    // name. The underscore stops it from meaning the folder itself or its parent.
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    // Cut, keeping an extension of a sensible length, and numbered apart from the others.
    std::string extension;
    // The extension counts its dot and may take 16 bytes at most. A dot in first place starts no
    // extension, so ".profile" is all stem.
    if (size_t dot = safe.rfind('.'); dot != std::string::npos && dot > 0 && safe.size() - dot <= 16)
        extension = safe.substr(dot);
    std::string stem = safe.substr(0, safe.size() - extension.size());
    for (int n = 1;; ++n) {
        const std::string mark = "~" + std::to_string(n);
        // Only the stem is shortened, so number and extension survive. With NAME_MAX at 255 the
        // limit is 247: ".txt" and "~1" leave 241 bytes for the stem. A longer number such as
        // "~10" takes one byte more from it.
        std::string candidate = CutUtf8(stem, kLongestName - extension.size() - mark.size()) + mark + extension;
        if (std::find(used.begin(), used.end(), candidate) == used.end()) {
            used.push_back(candidate);
            return candidate;
        }
    }
}

GuestCopyOutcome CopyGuestFiles(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request) {
    GuestCopyOutcome outcome;
    std::vector<GuestEntry> chain;
    std::string error;
    if (!fs.Resolve(request.path, request.deleted, chain, error)) {
        outcome.failed.push_back(error);
        outcome.nothingCopied = true;
        return outcome;
    }
    // A successful Resolve puts at least the top folder in the chain, so back() is valid. The
    // entry is copied out before pop_back, which leaves only the folders above it.
    const GuestEntry entry = chain.back();
    chain.pop_back();
    if (entry.deleted && !request.deleted) {
        outcome.failed.push_back("no " + request.path + " in the file system (a deleted one is copied with --deleted)");
        outcome.nothingCopied = true;
        return outcome;
    }
    // Everything is written relative to the target folder, held open from here on.
    const int to = ::open(request.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (to < 0) {
        outcome.failed.push_back(request.folder + ": " + std::strerror(errno));
        outcome.nothingCopied = true;
        return outcome;
    }
    Copier copier(fs, source, request, outcome);
    copier.Above(chain);
    // Contents is called directly, not through Folder, so the target folder is neither counted nor
    // given the guest's times. A listing that fails here is reported in leftOut.
    if (chain.empty()) {
        // The whole file system: its top folder's entries go into the folder itself.
        copier.Contents("/", entry, to, request.folder, 0);
    } else {
        std::vector<std::string> used;
        std::string name = entry.name;
        if (std::string safe = SafeFileName(name, used); !safe.empty()) {
            outcome.renamed.push_back(request.path + " -> " + safe);
            name = safe;
        }
        used.push_back(name);
        // What is left of the chain is the depth: for "/a/b" it holds "/" and "a", so b is at
        // depth 2, the same as when the walk starts from the top.
        outcome.nothingCopied = !copier.Entry(request.path, entry, to, name, request.folder + "/" + name, chain.size(), used);
    }
    ::close(to);
    return outcome;
}

}  // namespace corvanta
