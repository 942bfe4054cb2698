#pragma once
// A folder of disk files read as one drive: the files a file-based repository keeps
// (NFS, SMB, an EXT or XFS repository mounted by the system, or files copied off).
// Each entry of the folder lies at a place of its own, 2^34 sectors (8 TiB) apart in
// name order from sector 2^34 on; a file's first sector names it in records and
// command lines as a volume's does. What lies between files reads as zeros.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "storage/drive.h"

namespace corvanta {

inline constexpr uint64_t kFolderEntrySectors = uint64_t(1) << 34;

struct FolderEntry {
    std::string name;
    uint64_t firstSector = 0;
    uint64_t bytes = 0;
    bool regular = false;  // a regular file (a symbolic link to one counts); else a folder or other entry
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The folder's entries as a FolderDrive lays them out (the order, places and files).
std::vector<FolderEntry> ListFolderEntries(const std::string& folder, std::string* error);

class FolderDrive : public Drive {
public:
    // Null, with a reason in `error`, when the folder cannot be listed.
    static std::unique_ptr<FolderDrive> Open(const std::string& folder, std::string* error);
    ~FolderDrive() override;
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override;
    bool Geometry(DiskGeometry& geometry) override { geometry = {}; return false; }
    std::string Path() const override { return path_; }
    uint64_t NextData(uint64_t offset) override;
    const std::vector<FolderEntry>* FolderEntries() const override { return &entries_; }

private:
    FolderDrive(std::string path, std::vector<FolderEntry> entries) : path_(std::move(path)), entries_(std::move(entries)) {}
    // The entry holding byte `offset`, or null for a place between files.
    const FolderEntry* EntryAt(uint64_t offset) const;
    // The file of `entry`, opened once and checked to be the file listed; -1 with
    // errno set when it cannot be opened or is another file now.
    int FileOf(const FolderEntry& entry);
    std::string path_;
    std::vector<FolderEntry> entries_;
    std::mutex mutex_;
    std::map<size_t, int> open_;  // entry index -> descriptor
};

}  // namespace corvanta
