#pragma once
// A QCOW2 disk of a repository with its backing chain: each backing image found by
// the uuid its backing name carries (as hosts name it: a volume path
// "/dev/VG_XenStorage-<sr>/QCOW2-<uuid>", a file "<uuid>.qcow2", a raw "LV-"/".raw"
// disk), read as a raw disk or a QCOW2 one as its format says.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disks/qcow2_drive.h"
#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

// The host keeps chains of at most 30 images (its storage code's MAX_CHAIN_HEIGHT);
// a deeper one is refused rather than read through.
inline constexpr int kMostChainImages = 30;

// A volume or file that holds an image.
struct ImagePlaceOnDrive {
    ImageMap map;
    uint64_t bytes = 0;
    std::string name;  // the volume or file ("QCOW2-<uuid>", "<uuid>.raw")
};

// The place whose volume or file name carries `uuid` (lower case), if any.
using PlaceByUuid = std::function<std::optional<ImagePlaceOnDrive>(const std::string& uuid)>;

struct Qcow2Disk {
    Qcow2Header header;                 // the image's own, read whether or not its data can be
    std::shared_ptr<Qcow2Drive> drive;  // the virtual disk, backing merged in; null when it cannot be read
    std::string problem;                // why not
    // Each backing image below the disk, nearest first ("QCOW2-<uuid>", "LV-<uuid>").
    std::vector<std::string> backing;
    // A backing image named but not found (or not readable): its sectors are unreadable.
    std::string missingBacking;
};

// The images of one drive opened so far, by name: the disks of a repository share
// their chains' images, each opened (its header read) once.
class Qcow2Chains {
public:
    struct Level {
        std::string name;
        Qcow2Header header;
        std::shared_ptr<Drive> drive;  // a Qcow2Drive, or the raw image; null when not read
        std::string problem;           // why not
        std::shared_ptr<const Level> below;
        std::string missingBacking;    // the first backing image named and not read, down the chain
        int height = 1;                // images from this one down
    };
    std::map<std::string, std::shared_ptr<const Level>> levels;
};

// `drive` must outlive the disk's drives. `chains`, when given, holds the images
// opened for earlier disks of the same drive and repository, and keeps this one's.
Qcow2Disk OpenQcow2Disk(Drive* drive, const ImagePlaceOnDrive& top, const PlaceByUuid& lookup,
                        Qcow2Chains* chains = nullptr);

}  // namespace corvanta
