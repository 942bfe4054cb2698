#pragma once
// The metadata volume ("MGT") of an LVM repository: the host's names for the
// repository and for each of its virtual disks, as text in 512-byte sectors.
//   sector 0      "XSSM:<length>:<major>:<minor>", space padded
//   sectors 1-3   the repository's uuid, name_label, name_description
//   from 2048     one 1024-byte slot per virtual disk (free slots included)
// Each slot is read on its own, so one torn slot never hides the others.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/image_map.h"
#include "storage/records.h"

namespace corvanta {

struct NamedDisk {
    std::string uuid;  // lower case
    DiskNames names;
};

struct MetadataVolume {
    bool present = false;  // sector 0 holds a header (blank means no metadata)
    std::string problem;   // why it gives no names, or which part could not be read
    std::string uuid;      // the repository's, when recorded
    RepositoryNames repository;
    std::vector<NamedDisk> disks;  // live slots in slot order, the first of each uuid
    // Slots the host freed when it deleted their disk: their text still names it.
    std::vector<NamedDisk> deletedDisks;
};

// Decodes the volume's bytes (as many as were read; the length in sector 0 is
// clamped to them).
MetadataVolume DecodeMetadataVolume(std::span<const uint8_t> bytes);

// Reads the volume through its segments: sector 0, then the bytes its length
// names, at most the volume's mapped sectors. Unreadable sectors read as blanks
// (their slots are skipped) and are named in `problem`.
MetadataVolume ReadMetadataVolume(Drive* drive, const ImageMap& volume);

}  // namespace corvanta
