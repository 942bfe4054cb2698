/*
 * Finds the image behind every line of a saver job once, in the constructor, and answers later
 * questions from arrays indexed by line: the image, the volume it lies in and a warning. A line
 * whose drive does not open, or where no image loads, keeps an empty slot, and Problem puts the
 * reason into words when asked. Parents are looked up among later lines when a chain is built, so
 * nothing about parentage is stored. Opened drives and their volumes sit in a map that several
 * objects may share, and the volume pointers point into that map.
 */
#include "export/saver_images.h"

#include <algorithm>

#include "disks/volume_kinds.h"
#include "storage/drive_access.h"
#include "vhd/vhd_format.h"

namespace corvanta {

SaverImages::SaverImages(const VhdSaverJob& job, std::shared_ptr<Sources> sources)
    : job_(job), sources_(sources ? std::move(sources) : std::make_shared<Sources>()), images_(job.lines.size()), warnings_(job.lines.size()), volumesOf_(job.lines.size(), nullptr) {
    const auto& lines = job_.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        Source& s = SourceOf(lines[i].driveNumber);
        if (!s.drive) continue;
        if (lines[i].raw) {
            // A raw disk is its volume's or file's bytes, as far as the line's extent says.
            const VolumeImage* volume = VolumeAt(s.volumes, lines[i].firstSector);
            if (!volume) continue;
            volumesOf_[i] = volume;
            warnings_[i] = volume->warning;
            uint64_t bytes = volume->bytes;
            // An extent of 0 means the whole volume; otherwise it counts sectors and can only
            // shorten the image: extent 8 on a volume of 1048576 bytes leaves 4096.
            if (lines[i].extent != 0) bytes = std::min(bytes, lines[i].extent * 512);
            images_[i] = MakeRawLocation(volume->map, bytes);
            continue;
        }
        // Unlike for a raw line, a missing volume does not end the matter here: the image is still
        // tried, with 0 passed as the volume's size in sectors.
        volumesOf_[i] = VolumeAt(s.volumes, lines[i].firstSector);
        VhdLocation image;
        if (LoadVhdImage(s.drive.get(), ImageAt(s.volumes, lines[i].firstSector, lines[i].extent, &warnings_[i]),
                         image, true, true, volumesOf_[i] ? volumesOf_[i]->bytes / 512 : 0)
                .outcome == VhdLoad::kLoaded)
            images_[i] = std::move(image);
    }
}

SaverImages::Source& SaverImages::SourceOf(uint32_t n) {
    auto [it, added] = sources_->try_emplace(n);
    // A drive that fails to open keeps its entry and its error, so it is not tried again. The
    // volumes are filled in only here, and map entries do not move when others are added, which
    // keeps the pointers in volumesOf_ valid.
    if (added) {
        it->second.drive = OpenDrive(n, &it->second.error);
        if (it->second.drive) it->second.volumes = FindVolumeImages(it->second.drive.get());
    }
    return it->second;
}

Drive* SaverImages::DriveOf(size_t line) { return SourceOf(job_.lines[line].driveNumber).drive.get(); }

std::string SaverImages::DriveError(size_t line) { return SourceOf(job_.lines[line].driveNumber).error; }

int SaverImages::ParentLine(size_t i) const {
    if (!images_[i]) return -1;
    const VhdLocation& child = *images_[i];
    if (child.raw || child.footer.diskType != kDiskTypeDifferencing) return -1;
    const bool rawParent = HasRawParent(child);
    const std::string rawUuid = rawParent ? UuidOfParentName(child.header.parentName) : std::string();
    // Starting after line i means the result is always a larger index. A raw parent is matched by
    // the UUID in the child's parent name, and an empty UUID matches nothing, or volumes without
    // one would pass as parents. A VHD parent is matched by its unique id. The first match wins.
    for (size_t j = i + 1; j < images_.size(); ++j) {
        if (!images_[j]) continue;
        if (rawParent ? images_[j]->raw && volumesOf_[j] && !rawUuid.empty() && UuidOfLocation(volumesOf_[j]->name) == rawUuid
                      : !images_[j]->raw && images_[j]->footer.uniqueId == child.header.parentUniqueId)
            return int(j);
    }
    return -1;
}

VhdChain SaverImages::ChainFrom(size_t i) const {
    VhdChain chain;
    if (!images_[i]) return chain;
    chain.images.push_back(*images_[i]);
    int at = int(i);
    for (size_t step = 0; step < images_.size(); ++step) {
        at = ParentLine(size_t(at));
        if (at < 0) break;
        chain.images.push_back(*images_[size_t(at)]);
    }
    return chain;
}

std::string SaverImages::JournalText(size_t i) {
    const VolumeImage* volume = volumesOf_[i];
    if (!volume) return {};
    const auto& volumes = SourceOf(job_.lines[i].driveNumber).volumes;
    for (bool isFile : {false, true}) {
        std::string name = ResizeJournalName(volume->name, isFile);
        if (!name.empty() && VolumeNamed(volumes, *volume, name))
            return "; its journal " + name + " is on the drive and holds what the resize changed";
    }
    return {};
}

std::string SaverImages::Problem(size_t i) {
    const VhdSaverLine& line = job_.lines[i];
    // The drive comes first, because an unopened drive also leaves the image empty and would
    // otherwise be reported as a missing disk.
    if (!DriveOf(i)) return "cannot open drive " + std::to_string(line.driveNumber) + ": " + DriveError(i);
    if (images_[i]) return {};
    if (line.raw)
        return "no single volume or file begins at sector " + std::to_string(line.firstSector) + " of drive " +
               std::to_string(line.driveNumber);
    return "no dynamic or differencing VHD at sector " + std::to_string(line.firstSector) + " of drive " +
           std::to_string(line.driveNumber);
}

}  // namespace corvanta
