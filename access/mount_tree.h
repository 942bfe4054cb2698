#pragma once
// What a mount of a node shows: for a disk, "disk.img" (the whole virtual disk),
// "partition-NNN.img" per partition and "info.txt" (its page); for a repository, a
// folder per disk named like its export file ("VHD003"); for a drive, a folder per
// repository ("SR000"). A QCOW2 disk shows its container as it lies ("disk.qcow2").
// Built once; read by many threads.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/disk_reader.h"
#include "access/disk_images.h"
#include "storage/records.h"

namespace corvanta {

struct MountEntry {
    bool folder = false;
    std::vector<std::string> children;       // a folder's names, in order
    std::shared_ptr<const DiskReader> disk;  // a disk or partition file
    std::string text;                        // a text file
    std::string what;                        // the disk and file, for messages ("VHD 003 disk.img")
    uint64_t Size() const { return disk ? disk->Size() : text.size(); }
};

class MountTree {
public:
    // "" is the top folder; paths have no leading "/".
    const MountEntry* Find(const std::string& path) const;
    size_t FileCount() const;
    // Every file's path.
    std::vector<std::string> FilePaths() const;

    // Built by MountNode.
    void Add(const std::string& path, MountEntry entry);
    void Keep(std::unique_ptr<DiskImages> images) { keep_.push_back(std::move(images)); }

private:
    std::map<std::string, MountEntry> entries_;
    std::vector<std::unique_ptr<DiskImages>> keep_;
};

struct MountRequest {
    int repository = -1;  // −1: the whole drive
    int disk = -1;        // −1: the whole repository
    bool zeros = false;   // unreadable sectors and a missing parent's read as zeros
    // A disk's page as `info` prints it.
    std::function<std::string(int repository, int disk)> infoText;
};

// A disk the mount shows, and the folder its files are in ("SR000/VHD003/", or "").
struct MountedDisk {
    std::string folder;
    int repository = 0;
    int disk = 0;
};

struct MountBuild {
    std::unique_ptr<MountTree> tree;  // null when refused
    std::vector<MountedDisk> disks;
    std::string refusal;              // why, when refused
    std::vector<std::string> notes;   // disks left out or read with warnings, for a person
    Drive* source = nullptr;          // the drive the files read (kept alive by the tree)
    // Each drive opened and its volumes found once: the guests' file systems read
    // through it too.
    std::shared_ptr<DiskImages::Sources> sources;
};

// The drive's node (its repositories, one repository, or one disk) as a mount tree.
// A disk whose parent is missing is refused (left out of a folder) unless zeros.
MountBuild MountNode(const HardDriveInfo& drive, const MountRequest& request);

}  // namespace corvanta
