#include "disks/qcow2_disk.h"

#include <algorithm>

#include "disks/volume_kinds.h"
#include "storage/bytes.h"
#include "storage/placed_drive.h"

namespace corvanta {

namespace {

struct Opener {
    Drive* drive;
    const PlaceByUuid& lookup;
    int maxDepth;
    Qcow2Disk& disk;

    std::shared_ptr<Qcow2Drive> Level(const ImagePlaceOnDrive& place, int depth, std::string& problem) {
        auto container = std::make_shared<PlacedDrive>(drive, place.map, place.bytes, place.name);
        const Qcow2Header header = ReadQcow2Header(drive, place.map, place.bytes);
        std::shared_ptr<Drive> backing;
        bool missing = false;
        if (header.valid && !header.backingFile.empty()) {
            const std::string uuid = UuidOfParentName(header.backingFile);
            std::optional<ImagePlaceOnDrive> found = uuid.empty() || depth >= maxDepth ? std::nullopt : lookup(uuid);
            std::string why;
            if (!found) {
                why = "not found on this drive";
            } else if (found->name == place.name ||
                       std::find(disk.backing.begin(), disk.backing.end(), found->name) != disk.backing.end()) {
                why = "a chain that comes back to itself";  // never read twice
            } else {
                disk.backing.push_back(found->name);
                std::string format = header.backingFormat;
                if (format.empty()) {
                    // No format given: qemu probes it; so does this.
                    uint8_t magic[4] = {};
                    uint8_t sector[512];
                    if (found->map.ReadSector(drive, 0, sector) == 0) std::copy(sector, sector + 4, magic);
                    format = ReadBe32(std::span<const uint8_t>(magic, 4), 0) == kQcow2Magic ? "qcow2" : "raw";
                }
                if (format == "qcow2") {
                    backing = Level(*found, depth + 1, why);
                } else if (format == "raw") {
                    backing = std::make_shared<PlacedDrive>(drive, found->map, found->bytes, found->name);
                } else {
                    why = "of format \"" + format + "\", which is not read here";
                }
            }
            if (!backing) {
                missing = true;
                if (disk.missingBacking.empty()) disk.missingBacking = header.backingFile + " (" + why + ")";
            }
        }
        if (depth == 0) disk.header = header;
        return Qcow2Drive::Open(container, header, backing, place.name, problem, missing);
    }
};

}  // namespace

Qcow2Disk OpenQcow2Disk(Drive* drive, const ImagePlaceOnDrive& top, const PlaceByUuid& lookup, int maxDepth) {
    Qcow2Disk disk;
    Opener opener{drive, lookup, maxDepth, disk};
    disk.drive = opener.Level(top, 0, disk.problem);
    return disk;
}

}  // namespace corvanta
