#pragma once
// A guest's own LVM: a partition (or a whole disk) of a virtual disk that is a
// physical volume of the guest's volume group, of any name. Its logical volumes are
// read through their linear segments on this physical volume; what lies elsewhere
// (another physical volume, stripes, mirrors, thin pools) is named as unreadable.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

struct GuestLogicalVolume {
    std::string group;   // the volume group's name
    std::string name;    // the logical volume's name
    uint64_t sectors = 0;      // its size, as the metadata gives it
    ImageMap map;        // its sectors on this physical volume (the drive's)
    std::string problem; // why parts of it cannot be read (other physical volumes, other segment kinds)
};

struct GuestVolumeGroup {
    bool isPhysicalVolume = false;  // an LVM label is there
    std::string error;              // why its metadata cannot be read
    std::vector<GuestLogicalVolume> volumes;
};

// The physical volume on `drive` (a partition or disk read as a drive, from sector 0
// to `lastSector`).
GuestVolumeGroup ReadGuestVolumeGroup(Drive* drive, uint64_t lastSector);

}  // namespace corvanta
