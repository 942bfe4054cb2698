#pragma once
// Where the logical volumes of a drive's LVM repositories lie, for the VHD saver:
// it is given only a drive and a first sector and must read a volume's image
// through all of the volume's segments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/image_map.h"
#include "storage/records.h"

namespace corvanta {

struct VolumeImage {
    uint64_t firstSector = 0;  // as the records and command lines name the volume
    ImageMap map;
    std::string warning;  // its repository was read from an older metadata copy
    std::string name;     // the volume's or file's name
    uint64_t bytes = 0;   // its length
    int repository = 0;   // volumes of one repository share a number
    // A volume only older metadata versions list: found by its LVM id and the
    // version that describes it, never by its first sector (another volume's now,
    // perhaps). Its map leaves out what later versions gave away; `warning` says so.
    std::optional<DeletedDisk> deleted;
};

// Every volume (and EXT repository file) of every repository on the drive, found as
// the quick scan finds them (its own table rules, or the whole drive) and through
// each entry of the drive's partition list alone.
std::vector<VolumeImage> FindVolumeImages(Drive* drive);

// The image that a command line names by first sector and extent: the one live
// volume that begins there, read through its segments; else the deleted volume that
// began there (the newest version's), less what was given away since; otherwise one
// run of `extent` sectors from `firstSector` (as full-scan images are), less the
// sectors a live volume holds now, unless the run lies inside that one volume.
// `warning` receives the volume's warning or what was left out, if any.
ImageMap ImageAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector, uint64_t extent,
                 std::string* warning = nullptr);

// For a full scan's image: what ImageAt leaves out of its run because live volumes
// hold those sectors now, as a sentence; empty when nothing.
std::string LiveVolumesWithin(const std::vector<VolumeImage>& volumes, uint64_t firstSector, uint64_t extent);

// The one live volume or file that begins at `firstSector` (volumes reached through
// two ranges count once), or null when none or several do.
const VolumeImage* VolumeAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector);
// The deleted volume that began at `firstSector` as the newest version listing one
// there describes it, or null.
const VolumeImage* DeletedVolumeBeginningAt(const std::vector<VolumeImage>& volumes, uint64_t firstSector);
// The deleted volume of that id as version `seqno` describes it, or null.
const VolumeImage* DeletedVolumeAt(const std::vector<VolumeImage>& volumes, const std::string& volumeId, uint64_t seqno);
// The volume or file called `name` in the same repository as `beside`, or null.
const VolumeImage* VolumeNamed(const std::vector<VolumeImage>& volumes, const VolumeImage& beside,
                               const std::string& name);

}  // namespace corvanta
