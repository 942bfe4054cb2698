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

enum class ImageKind { kDynamic, kDifferencing, kRaw, kQcow2 };

struct ImagePlace {
    uint32_t drive = 0;         // drive number
    uint64_t firstSector = 0;   // as the records name the volume or file
    uint64_t extent = 0;        // sectors; a raw image's bytes when not 0 (else its whole volume)
    ImageKind kind = ImageKind::kDynamic;
    Guid16 uniqueId{};          // all zero: not known (the saver's lines do not carry it)
    // A deleted disk: its volume's LVM id and the metadata version that describes it
    // (its first sector may be another volume's now). Empty for a live one.
    std::string volumeId;
    uint64_t seqno = 0;
};

struct DiskAddress {
    std::vector<ImagePlace> images;  // the disk, then the images that may be its parents
};

// Where one listed disk's own image lies (its parents not followed).
ImagePlace PlaceOfDisk(uint32_t driveNumber, const VhdInfo& vhd);

// The listed disk at position v of repository r of the drive, with its parents as the
// records chain them. A QCOW2 disk is one place: its backing images are found beside
// it by the uuids their names carry.
// None, with `error`, when there is no such disk.
std::optional<DiskAddress> AddressOfDisk(const HardDriveInfo& drive, int r, int v, std::string& error);

// The VHD saver's lines carry places only, and a deleted disk's first sector may be
// another volume's now. A front end remembers its table's deleted disks before it
// starts a saver; each line naming one (drive, VHDnnn position, first sector) has its
// identity passed on beside the lines, in this variable: "LINE:VOLUMEID@SEQNO,…",
// LINE counting the lines from 0.
inline constexpr const char* kDeletedLinesVariable = "CORVANTA_DELETED_LINES";
void RememberDeletedDisks(const StorageTable& table);
// The remembered identity of that line's disk: its place with volumeId and seqno
// set, or the place unchanged.
ImagePlace WithRememberedIdentity(ImagePlace place, int position);
// Gives each place the identity `text` (the variable's value) names for its line.
// False when the text is malformed.
bool ApplyDeletedLines(const std::string& text, std::vector<ImagePlace>& places);

// The address as one word (the plugin's parameter): "KIND:DRIVE:FIRST:EXTENT[:UUID[:VOLUMEID@SEQNO]]"
// per image, joined by ",", KIND one of dynamic, differencing, raw, qcow2; UUID may be empty
// before a deleted disk's volume id.
std::string AddressText(const DiskAddress& address);
std::optional<DiskAddress> ParseAddressText(const std::string& text, std::string& error);

}  // namespace corvanta
