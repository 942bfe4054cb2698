#pragma once
// A QCOW2 disk of a repository with its backing chain: each backing image found by
// the uuid its backing name carries (as hosts name it: a volume path
// "/dev/VG_XenStorage-<sr>/QCOW2-<uuid>", a file "<uuid>.qcow2", a raw "LV-"/".raw"
// disk), read as a raw disk or a QCOW2 one as its format says.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "disks/qcow2_drive.h"
#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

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

// `drive` must outlive the disk's drives. At most `maxDepth` backing levels are followed.
Qcow2Disk OpenQcow2Disk(Drive* drive, const ImagePlaceOnDrive& top, const PlaceByUuid& lookup, int maxDepth = 32);

}  // namespace corvanta
