#pragma once
// A file system inside a guest's disk (a partition, a guest's logical volume, or a
// whole disk without a partition table), read without a mount: folders listed,
// files read, deleted entries on request. One interface over the libraries that know
// each kind (libext2fs, The Sleuth Kit, libfsxfs), all reading through the project's
// disk reader.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

enum class EntryType { kFile, kFolder, kLink, kOther };

inline constexpr int64_t kUnknownTime = INT64_MIN;

struct GuestEntry {
    std::string name;             // as the file system holds it (UTF-8; any byte may come from the guest)
    EntryType type = EntryType::kOther;
    uint64_t size = 0;            // bytes of the file's data (its main stream)
    int64_t modified = kUnknownTime;  // seconds since 1970 UTC
    int64_t accessed = kUnknownTime;
    bool deleted = false;         // the file system marks it deleted (its clusters may have been reused)
    std::string linkTarget;       // a link's target
    uint64_t id = 0;              // inode or record number
    std::vector<std::string> streams;  // named data streams (NTFS), besides the main one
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
    // of the disk, a deleted file's cluster) comes as zeros.
    virtual size_t ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class GuestFileSystem {
public:
    virtual ~GuestFileSystem() = default;
    virtual GuestFileSystemInfo Info() = 0;
    // The entry a path names ("/" the top folder; "/a/b"); with `deleted`, a deleted
    // entry may be named too. False with `error` when there is none.
    virtual bool Stat(const std::string& path, bool deleted, GuestEntry& out, std::string& error) = 0;
    // A folder's entries ("." and ".." left out); deleted ones only with `deleted`.
    virtual bool List(const std::string& path, bool deleted, std::vector<GuestEntry>& out, std::string& error) = 0;
    // A file's data (or a named stream of it); null with `error` when it cannot be opened.
    virtual std::unique_ptr<GuestFile> Open(const std::string& path, const std::string& stream, bool deleted,
                                            std::string& error) = 0;
};

// The file system on `drive` (a partition or volume read as a drive), or null with
// why: a kind Corvanta does not read (btrfs named with its remedy), or none at all.
std::unique_ptr<GuestFileSystem> OpenGuestFileSystem(std::shared_ptr<Drive> drive, std::string& why);

// "/a/b/" -> {"a", "b"}; ".." and "." are refused (false).
bool SplitGuestPath(const std::string& path, std::vector<std::string>& parts);

}  // namespace corvanta
