#pragma once
// Where a disk lies: its drive, and the chain of its images (the disk first, then
// each parent), each by its place on the drive, its kind and, where the scan knew
// it, the unique id its footer carries. The VHD saver's lines and the nbdkit
// plugin's parameter are two texts of such addresses, each read once at its edge.

#include <optional>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

enum class ImageKind { kDynamic, kDifferencing, kRaw };

struct ImagePlace {
    uint32_t drive = 0;         // drive number
    uint64_t firstSector = 0;   // as the records name the volume or file
    uint64_t extent = 0;        // sectors; a raw image's bytes when not 0 (else its whole volume)
    ImageKind kind = ImageKind::kDynamic;
    Guid16 uniqueId{};          // all zero: not known (the saver's lines do not carry it)
};

struct DiskAddress {
    std::vector<ImagePlace> images;  // the disk, then the images that may be its parents
};

// Where one listed disk's own image lies (its parents not followed).
ImagePlace PlaceOfDisk(uint32_t driveNumber, const VhdInfo& vhd);

// The listed disk at position v of repository r of the drive, with its parents as the
// records chain them. A QCOW2 disk is addressed as its container (a raw image).
// None, with `error`, when there is no such disk.
std::optional<DiskAddress> AddressOfDisk(const HardDriveInfo& drive, int r, int v, std::string& error);

// The address as one word (the plugin's parameter): "KIND:DRIVE:FIRST:EXTENT[:UUID]"
// per image, joined by ",", KIND one of dynamic, differencing, raw.
std::string AddressText(const DiskAddress& address);
std::optional<DiskAddress> ParseAddressText(const std::string& text, std::string& error);

}  // namespace corvanta
