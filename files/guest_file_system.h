#pragma once
// A file system inside a guest's disk (a partition, a guest's logical volume, or a
// whole disk without a partition table), read without a mount: folders listed,
// files read, deleted entries on request. One interface over the libraries that know
// each kind (libext2fs, The Sleuth Kit, libfsxfs), all reading through the project's
// disk reader.
//
// Entries are addressed by what a listing gave (their id), never by a path joined
// again from names: a guest's names may hold "/" and a guest's folders may hold
// themselves, so paths are only resolved once, entry by entry, for what a person types.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

// kOther: a device, a pipe or a socket (nothing to copy), or, with `problem`, a
// record the file system cannot make sense of.
enum class EntryType { kFile, kFolder, kLink, kOther };

inline constexpr int64_t kUnknownTime = INT64_MIN;

struct GuestEntry {
    std::string name;             // as the file system holds it (UTF-8; any byte may come from the guest)
    EntryType type = EntryType::kOther;
    uint64_t size = 0;            // bytes of the file's data (its main stream), as its record claims them
    int64_t modified = kUnknownTime;  // seconds since 1970 UTC
    int64_t accessed = kUnknownTime;
    bool deleted = false;         // the file system marks it deleted (its clusters may have been reused)
    std::string linkTarget;       // a link's target
    uint64_t id = 0;              // inode or record number
    std::vector<std::string> streams;  // named data streams (NTFS), besides the main one
    std::string problem;          // why its record cannot be read (damaged); empty when it can
    bool loop = false;            // a folder that is one of the folders above it (set when resolving a path)
};

struct GuestFileSystemInfo {
    std::string type;   // "ext4", "NTFS", "FAT32", "exFAT", "HFS+", "ISO 9660", "XFS"
    std::string label;  // empty when none
    uint64_t bytes = 0;
    uint64_t freeBytes = 0;
    bool freeKnown = false;
    // How its times are to be read: FAT's carry no zone.
    std::string timeNote;
    bool deletedSupported = true;  // whether deleted entries can be listed
};

// An open file (or one named stream of it) of a guest's file system.
class GuestFile {
public:
    virtual ~GuestFile() = default;
    virtual uint64_t Size() const = 0;
    // Bytes at `offset`, as many as asked up to the end: what cannot be read (a sector
    // of the disk, a deleted file's cluster, a block the file system maps outside
    // itself) comes as zeros and, unless the disk's own read log names it, is said in
    // TakeProblems().
    virtual size_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
    // What went wrong in reads since the last call ("bytes 4096-8191: its extent lies
    // past the end of the volume"), each said once.
    std::vector<std::string> TakeProblems() { return std::exchange(problems_, {}); }
    // The size its record claims when that was more than the file could hold (more
    // than its volume and than its allocation maps): Size() is then what it maps. 0 otherwise.
    uint64_t claimedSize = 0;

protected:
    // Cuts `size` to `mappedEnd` when the record's claim is more than the volume holds
    // and more than its allocation maps: the rest would be invented.
    void BoundSize(uint64_t& size, uint64_t volumeBytes, uint64_t mappedEnd) {
        if (size > volumeBytes && size > mappedEnd) {
            claimedSize = size;
            size = mappedEnd;
        }
    }
    void Problem(std::string text) {
        if (problems_.size() < 64 && (problems_.empty() || problems_.back() != text)) problems_.push_back(std::move(text));
    }

private:
    std::vector<std::string> problems_;
};

class GuestFileSystem {
public:
    virtual ~GuestFileSystem() = default;
    virtual GuestFileSystemInfo Info() = 0;
    // The top folder.
    virtual GuestEntry Top() = 0;
    // A folder's entries, the folder as a listing (or Top) gave it; "." and ".." left
    // out, deleted ones only with `deleted`.
    virtual bool ListEntries(const GuestEntry& folder, bool deleted, std::vector<GuestEntry>& out, std::string& error) = 0;
    // A file's data (or a named stream of it); null with `error` when it cannot be opened.
    virtual std::unique_ptr<GuestFile> OpenEntry(const GuestEntry& entry, const std::string& stream, std::string& error) = 0;

    // A path typed by a person ("/" the top folder; "/a/b") resolved entry by entry
    // from the top: `chain` holds the top folder and each entry on the way. A folder
    // met again on its own way is marked `loop`; a path through one is refused. With
    // `deleted`, a deleted entry may be named too.
    bool Resolve(const std::string& path, bool deleted, std::vector<GuestEntry>& chain, std::string& error);
    bool Stat(const std::string& path, bool deleted, GuestEntry& out, std::string& error);
    // A folder's entries; a folder that loops back lists as empty.
    bool List(const std::string& path, bool deleted, std::vector<GuestEntry>& out, std::string& error);
    std::unique_ptr<GuestFile> Open(const std::string& path, const std::string& stream, bool deleted,
                                    std::string& error);
};

// The file system on `drive` (a partition or volume read as a drive), or null with
// why: a kind Corvanta does not read (btrfs named with its remedy), or none at all.
std::unique_ptr<GuestFileSystem> OpenGuestFileSystem(std::shared_ptr<Drive> drive, std::string& why);

// "/a/b/" -> {"a", "b"}; ".." and "." are refused (false).
bool SplitGuestPath(const std::string& path, std::vector<std::string>& parts);

// The deepest folder walked or resolved: deeper ones are left out and said.
inline constexpr size_t kDeepestGuestFolder = 512;

}  // namespace corvanta
