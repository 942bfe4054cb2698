/*
 * Opens a QCOW2 image together with the images it is backed by, in two passes over one path. The
 * way down reads headers and looks up each backing name until the chain ends, breaks, or meets an
 * image already in the shared map. The way up then builds a drive for each step on top of the one
 * below, since a drive needs its backing at construction. A break is carried along as text, so a
 * disk can still open while the sectors it lacks fail when read.
 */
#include "disks/qcow2_disk.h"

#include <algorithm>
#include <set>

#include "disks/volume_kinds.h"
#include "storage/bytes.h"
#include "storage/placed_drive.h"

namespace corvanta {

namespace {

using Level = Qcow2Chains::Level;

// What the image at `place` names below it: a place and its format, or why there is none.
struct Below {
    std::optional<ImagePlaceOnDrive> place;
    std::string format;
    std::string why;
};

// A non-empty `why` means the image must not be followed, even where `place` is set, as it is for
// a format not read here.
Below FindBelow(Drive* drive, const Qcow2Header& header, const PlaceByUuid& lookup) {
    Below below;
    const std::string uuid = UuidOfParentName(header.backingFile);
    below.place = uuid.empty() ? std::nullopt : lookup(uuid);
    if (!below.place) {
        below.why = "not found on this drive";
        return below;
    }
    below.format = header.backingFormat;
    if (below.format.empty()) {
        // No format given: qemu probes it; so does this.
        uint8_t magic[4] = {};
        uint8_t sector[512];
        if (below.place->map.ReadSector(drive, 0, sector) == 0) std::copy(sector, sector + 4, magic);
        below.format = ReadBe32(std::span<const uint8_t>(magic, 4), 0) == kQcow2Magic ? "qcow2" : "raw";
    }
    if (below.format != "qcow2" && below.format != "raw")
        below.why = "of format \"" + below.format + "\", which is not read here";
    return below;
}

std::string TooDeep(int height) {
    return "its backing chain holds " + std::to_string(height) + " images, more than a host makes (" +
           std::to_string(kMostChainImages) + "): it is not read through";
}

}  // namespace

Qcow2Disk OpenQcow2Disk(Drive* drive, const ImagePlaceOnDrive& top, const PlaceByUuid& lookup, Qcow2Chains* chains) {
    Qcow2Chains own;
    Qcow2Chains& known = chains ? *chains : own;

    // Down the chain, without recursion, to an image opened before, the end, or an
    // image met again on the way (a chain that comes back to itself: caught at the
    // first repeat).
    struct Step {
        ImagePlaceOnDrive place;
        Qcow2Header header;
        std::string missing;  // the backing name not followed, and why
    };
    std::vector<Step> path;
    std::set<std::string> onPath;
    std::shared_ptr<const Level> base;  // the level below the last step, when known
    std::optional<ImagePlaceOnDrive> next = top;
    while (next) {
        // Images of this chain enter the map only on the way up, so a match comes from an earlier
        // disk. If `top` itself is found, the path stays empty and the stored level is the answer.
        if (auto it = known.levels.find(next->name); it != known.levels.end()) {
            base = it->second;
            break;
        }
        Step step;
        step.place = *next;
        step.header = ReadQcow2Header(drive, next->map, next->bytes);
        onPath.insert(next->name);
        next.reset();
        if (step.header.valid && !step.header.backingFile.empty()) {
            Below below = FindBelow(drive, step.header, lookup);
            if (!below.why.empty()) {
                step.missing = step.header.backingFile + " (" + below.why + ")";
            } else if (onPath.count(below.place->name)) {
                step.missing = step.header.backingFile + " (a chain that comes back to itself)";
            } else if (below.format == "raw") {
                auto raw = std::make_shared<Level>();
                raw->name = below.place->name;
                raw->drive = std::make_shared<PlacedDrive>(drive, below.place->map, below.place->bytes, below.place->name);
                base = raw;
            } else {
                next = below.place;
            }
        }
        path.push_back(std::move(step));
    }

    // Then up, each level over the one below it, kept for the next disk.
    std::shared_ptr<const Level> below = base;
    for (size_t i = path.size(); i-- > 0;) {
        Step& step = path[i];
        auto level = std::make_shared<Level>();
        level->name = step.place.name;
        level->header = step.header;
        std::shared_ptr<Drive> backing;
        if (below) {
            level->below = below;
            level->height = below->height + 1;
            // A gap further down is passed up; this step's own gap, being nearer, replaces it
            // below.
            level->missingBacking = below->missingBacking;
            backing = below->drive;
            // The level below exists but has no drive, so its problem becomes the reason this
            // step's backing is missing.
            if (!backing && step.missing.empty()) step.missing = step.header.backingFile + " (" + below->problem + ")";
        }
        if (!step.missing.empty()) level->missingBacking = step.missing;
        // Heights count from the bottom, so a chain of 31 images has its top one refused, while
        // the 30 under it can still open on their own.
        if (level->height > kMostChainImages) {
            level->problem = TooDeep(level->height);
        } else {
            std::string problem;
            auto container = std::make_shared<PlacedDrive>(drive, step.place.map, step.place.bytes, step.place.name);
            // The last argument makes unallocated clusters fail instead of reading as zeros, which
            // is what a null backing alone would give.
            level->drive = Qcow2Drive::Open(container, step.header, backing, step.place.name, problem,
                                            !step.missing.empty() || (level->below && !backing));
            level->problem = problem;
        }
        // Stored even when it could not be opened, so another disk on the same chain gets the same
        // problem without a second try.
        known.levels[level->name] = level;
        below = level;
    }

    Qcow2Disk disk;
    const std::shared_ptr<const Level>& head = below;
    disk.header = head->header;
    disk.problem = head->problem;
    disk.drive = std::dynamic_pointer_cast<Qcow2Drive>(head->drive);
    disk.missingBacking = head->missingBacking;
    if (disk.drive)
        for (const Level* l = head->below.get(); l; l = l->below.get()) disk.backing.push_back(l->name);
    return disk;
}

}  // namespace corvanta
