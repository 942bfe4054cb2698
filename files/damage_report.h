#pragma once
// What the unrescued sectors of a drive read through its rescue map touch: the
// structures of its repositories, each disk and partition, and in every guest file
// system that can be read, each folder and file whose reads met them. Found by
// reading: each disk's data through the disk reader, each file through its file
// system, every unreadable sector noted by the disk's own numbers.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/records.h"
#include "storage/rescue_map.h"
#include "tree/storage_tree.h"

namespace corvanta {

struct DamagedEntry {
    std::string path;      // "/home/ann/report.odt"
    bool folder = false;   // its listing met them
    uint64_t bytes = 0;    // bytes of it that could not be read (a file's)
};

struct PartLoss {
    std::string name;      // "Partition 000"
    uint64_t sectors = 0;  // its sectors that could not be read
    std::string fileSystem;  // "ext4", or why none was read
    std::vector<DamagedEntry> entries;
};

// A run of a disk's own (virtual) sectors that could not be read, and where it lies.
struct DiskArea {
    uint64_t first = 0, last = 0;
    std::string where;  // "Partition 000", or "before Partition 000: no file"
};

struct DiskLoss {
    std::string name;      // "VHD 001"
    std::string node;      // "0/0/1"
    uint64_t sectors = 0;  // the disk's sectors that could not be read (its data)
    std::vector<DiskArea> areas;  // those sectors as runs, the first kept ones
    std::string problem;   // why it could not be read, if so
    std::vector<PartLoss> parts;  // each partition (or the whole disk when it has none)
};

struct StructureLoss {
    std::string what;      // "SR 000: its LVM label and metadata area"
    uint64_t sectors = 0;
};

// An unrescued area of the map, by drive sectors, and everything it touches: the
// partition tables, a repository's structures, its volumes (and the disks they hold),
// its free space, or nothing of any repository.
struct MapAreaTouch {
    uint64_t first = 0, last = 0;
    std::vector<std::string> touches;
};

struct DamageReport {
    bool complete = true;  // false: something could not be looked at (said in `notes`)
    std::vector<std::string> notes;
    std::vector<MapAreaTouch> areas;  // every unrescued area of the map (the first kMostAreas)
    uint64_t areasLeftOut = 0;
    std::vector<StructureLoss> structures;
    std::vector<DiskLoss> disks;
};

// The report for the scanned drive (table position `position`), or for one disk of
// it when `onlyRepository`/`onlyDisk` are not −1. `progress` is told what is read.
DamageReport ReportDamage(const StorageTable& table, int position, const RescueMap& map, int onlyRepository,
                          int onlyDisk, const std::function<void(const std::string&)>& progress = {});

}  // namespace corvanta
