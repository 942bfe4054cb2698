#include "files/guest_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void SetTimes(const std::string& path, const GuestEntry& entry, bool link, GuestCopyOutcome& outcome) {
    if (entry.modified == kUnknownTime) return;
    struct timespec times[2];
    times[0].tv_sec = entry.accessed == kUnknownTime ? entry.modified : entry.accessed;
    times[0].tv_nsec = 0;
    times[1].tv_sec = entry.modified;
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0) != 0)
        outcome.notKept.push_back(path + ": its times (" + std::strerror(errno) + ")");
}

// A file of the form Interix and Cygwin keep links as on NTFS: "IntxLNK\1" then
// the target in UTF-16LE.
std::string IntxLinkTarget(GuestFile& file) {
    const uint64_t size = file.Size();
    if (size < 10 || size > 4096 || size % 2 != 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    file.ReadAt(0, std::span<uint8_t>(bytes));
    if (std::memcmp(bytes.data(), "IntxLNK\1", 8) != 0) return {};
    std::string target;
    for (size_t i = 8; i + 1 < bytes.size(); i += 2) {
        const uint32_t c = ReadLe16(bytes, i);
        if (c == 0) break;
        if (c < 0x80) target += char(c);
        else if (c < 0x800) target += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else target += {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return target;
}

class Copier {
public:
    Copier(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request, GuestCopyOutcome& outcome)
        : fs_(fs), source_(source), request_(request), outcome_(outcome) {}

    void Entry(const std::string& path, const GuestEntry& entry, const std::string& destination) {
        if (entry.deleted)
            outcome_.deleted.push_back(path + ": deleted; what could still be read was copied, and its clusters may "
                                              "have been reused since");
        switch (entry.type) {
            case EntryType::kFolder: Folder(path, entry, destination); break;
            case EntryType::kLink: Link(path, entry, entry.linkTarget, destination); break;
            case EntryType::kFile: File(path, entry, destination); break;
            case EntryType::kOther: outcome_.notKept.push_back(path + ": neither a file, a folder nor a link; left out"); break;
        }
    }

private:
    void Folder(const std::string& path, const GuestEntry& entry, const std::string& destination) {
        if (::mkdir(destination.c_str(), 0755) != 0 && errno != EEXIST) {
            outcome_.failed.push_back(destination + ": " + std::strerror(errno));
            return;
        }
        ++outcome_.folders;
        std::vector<GuestEntry> entries;
        std::string error;
        if (!fs_.List(path, request_.deleted, entries, error)) {
            outcome_.failed.push_back(path + ": " + error);
            return;
        }
        std::vector<std::string> used;
        for (const GuestEntry& e : entries) used.push_back(e.name);
        for (const GuestEntry& e : entries) {
            std::string name = e.name;
            if (std::string safe = SafeFileName(e.name, used); !safe.empty()) {
                outcome_.renamed.push_back(JoinGuest(path, e.name) + " -> " + safe);
                name = safe;
            }
            Entry(JoinGuest(path, e.name), e, destination + "/" + name);
        }
        // The folder a whole file system is copied into is the person's own: its times stay.
        if (path != "/") SetTimes(destination, entry, false, outcome_);
    }

    void Link(const std::string& path, const GuestEntry& entry, const std::string& target, const std::string& destination) {
        struct stat st {};
        if (::lstat(destination.c_str(), &st) == 0 && !request_.force) {
            outcome_.failed.push_back(destination + " already exists; use --force to replace it");
            return;
        }
        const std::string partial = destination + kPartialSuffix;
        ::unlink(partial.c_str());
        if (target.empty() || ::symlink(target.c_str(), partial.c_str()) != 0 ||
            ::rename(partial.c_str(), destination.c_str()) != 0) {
            outcome_.failed.push_back(path + ": the link cannot be made (" +
                                      (target.empty() ? std::string("its target cannot be read") : std::strerror(errno)) + ")");
            return;
        }
        ++outcome_.links;
        SetTimes(destination, entry, true, outcome_);
    }

    void File(const std::string& path, const GuestEntry& entry, const std::string& destination) {
        std::string error;
        std::unique_ptr<GuestFile> file = fs_.Open(path, "", request_.deleted, error);
        if (!file) {
            outcome_.failed.push_back(path + ": " + error);
            return;
        }
        if (std::string target = IntxLinkTarget(*file); !target.empty()) {
            Link(path, entry, target, destination);
            return;
        }
        if (Write(path, *file, destination)) {
            ++outcome_.files;
            SetTimes(destination, entry, false, outcome_);
        }
        for (const std::string& stream : entry.streams) {
            std::unique_ptr<GuestFile> data = fs_.Open(path, stream, request_.deleted, error);
            const std::string streamPath = destination + ":" + stream;
            if (!data || CutUtf8(streamPath.substr(streamPath.rfind('/') + 1), kLongestName).size() !=
                             streamPath.substr(streamPath.rfind('/') + 1).size()) {
                outcome_.notKept.push_back(path + ":" + stream + ": a named stream that cannot be written here");
                continue;
            }
            std::vector<std::string> failures;
            std::swap(failures, outcome_.failed);
            const bool written = Write(path + ":" + stream, *data, streamPath);
            std::swap(failures, outcome_.failed);
            if (!written)
                outcome_.notKept.push_back(path + ":" + stream + ": a named stream, which the target does not take (" +
                                           (failures.empty() ? std::string() : failures.front()) + ")");
        }
    }

    bool Write(const std::string& path, GuestFile& file, const std::string& destination) {
        struct stat st {};
        if (::lstat(destination.c_str(), &st) == 0 && !request_.force) {
            outcome_.failed.push_back(destination + " already exists; use --force to replace it");
            return false;
        }
        const uint64_t size = file.Size();
        const uint64_t before = source_.log ? source_.log->Count() : 0;
        OutputFile out;
        if (!out.Open(destination, size)) {
            outcome_.failed.push_back(out.error());
            return false;
        }
        std::vector<uint8_t> buffer(1 << 20);
        for (uint64_t offset = 0; offset < size;) {
            const size_t n = file.ReadAt(offset, std::span<uint8_t>(buffer.data(), size_t(std::min<uint64_t>(buffer.size(), size - offset))));
            if (n == 0) break;
            std::span<const uint8_t> bytes(buffer.data(), n);
            // Zeros are left as a hole; the file reads the same.
            if (AllZero(bytes) ? !out.Checkpoint() : !out.WriteAt(offset, bytes)) {
                outcome_.failed.push_back(out.error() + "; " + out.writingPath() + " is kept as it is");
                return false;
            }
            offset += n;
            outcome_.bytes += n;
            if (request_.progress) request_.progress(outcome_.bytes);
        }
        if (!out.Finish(size)) {
            outcome_.failed.push_back(out.error());
            return false;
        }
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

    static std::string JoinGuest(const std::string& folder, const std::string& name) {
        return (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + name;
    }

    GuestFileSystem& fs_;
    const GuestSource& source_;
    const GuestCopyRequest& request_;
    GuestCopyOutcome& outcome_;
};

}  // namespace

std::string SafeFileName(const std::string& name, std::vector<std::string>& used) {
    const bool fine = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                      name.find('\0') == std::string::npos && name.size() <= kLongestName;
    if (fine) return {};
    std::string safe = name;
    std::replace(safe.begin(), safe.end(), '/', '_');
    safe.erase(std::remove(safe.begin(), safe.end(), '\0'), safe.end());
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    // Cut, keeping an extension of a sensible length, and numbered apart from the others.
    std::string extension;
    if (size_t dot = safe.rfind('.'); dot != std::string::npos && dot > 0 && safe.size() - dot <= 16)
        extension = safe.substr(dot);
    std::string stem = safe.substr(0, safe.size() - extension.size());
    for (int n = 1;; ++n) {
        const std::string mark = "~" + std::to_string(n);
        std::string candidate = CutUtf8(stem, kLongestName - extension.size() - mark.size()) + mark + extension;
        if (std::find(used.begin(), used.end(), candidate) == used.end()) {
            used.push_back(candidate);
            return candidate;
        }
    }
}

GuestCopyOutcome CopyGuestFiles(GuestFileSystem& fs, const GuestSource& source, const GuestCopyRequest& request) {
    GuestCopyOutcome outcome;
    GuestEntry entry;
    std::string error;
    if (!fs.Stat(request.path, request.deleted, entry, error)) {
        outcome.failed.push_back(error);
        return outcome;
    }
    if (entry.deleted && !request.deleted) {
        outcome.failed.push_back("no " + request.path + " in the file system (a deleted one is copied with --deleted)");
        return outcome;
    }
    Copier copier(fs, source, request, outcome);
    std::vector<std::string> parts;
    SplitGuestPath(request.path, parts);
    if (parts.empty()) {
        // The whole file system: its top folder's entries go into the folder itself.
        copier.Entry("/", entry, request.folder);
        return outcome;
    }
    std::vector<std::string> used;
    std::string name = parts.back();
    if (std::string safe = SafeFileName(name, used); !safe.empty()) {
        outcome.renamed.push_back(request.path + " -> " + safe);
        name = safe;
    }
    copier.Entry(request.path, entry, request.folder + "/" + name);
    return outcome;
}

}  // namespace corvanta
