#include "access/disk_images.h"

#include <algorithm>

#include "disks/qcow2_disk.h"
#include "disks/volume_kinds.h"
#include "storage/drive_access.h"
#include "vhd/vhd_format.h"

namespace corvanta {

DiskImages::DiskImages(std::vector<ImagePlace> places, std::shared_ptr<Sources> sources)
    : places_(std::move(places)), sources_(sources ? std::move(sources) : std::make_shared<Sources>()),
      images_(places_.size()), warnings_(places_.size()), volumesOf_(places_.size(), nullptr), virtual_(places_.size()),
      qcow2Problems_(places_.size()), missingBacking_(places_.size()) {
    const auto& lines = places_;
    for (size_t i = 0; i < lines.size(); ++i) {
        Source& s = SourceOf(lines[i].drive);
        if (!s.drive) continue;
        // A deleted disk is found by its volume's identity, never by its first sector.
        const bool deleted = !lines[i].volumeId.empty();
        const VolumeImage* byIdentity = deleted ? DeletedVolumeAt(s.volumes, lines[i].volumeId, lines[i].seqno) : nullptr;
        if (deleted && !byIdentity) continue;
        if (lines[i].kind == ImageKind::kQcow2) {
            const VolumeImage* volume = deleted ? byIdentity : VolumeAt(s.volumes, lines[i].firstSector);
            if (!volume) continue;
            volumesOf_[i] = volume;
            warnings_[i] = volume->warning;
            OpenQcow2(i, s, *volume);
            continue;
        }
        if (lines[i].kind == ImageKind::kRaw) {
            // A raw disk is its volume's or file's bytes, as far as the line's extent says.
            const VolumeImage* volume = deleted ? byIdentity : VolumeAt(s.volumes, lines[i].firstSector);
            if (!volume) continue;
            volumesOf_[i] = volume;
            warnings_[i] = volume->warning;
            uint64_t bytes = volume->bytes;
            if (lines[i].extent != 0) bytes = std::min(bytes, lines[i].extent * 512);
            images_[i] = MakeRawLocation(volume->map, bytes);
            continue;
        }
        volumesOf_[i] = deleted ? byIdentity : VolumeAt(s.volumes, lines[i].firstSector);
        if (deleted) warnings_[i] = byIdentity->warning;
        VhdLocation image;
        if (LoadVhdImage(s.drive.get(),
                         deleted ? byIdentity->map : ImageAt(s.volumes, lines[i].firstSector, lines[i].extent, &warnings_[i]),
                         image, true, true, volumesOf_[i] ? volumesOf_[i]->bytes / 512 : 0)
                .outcome == VhdLoad::kLoaded)
            images_[i] = std::move(image);
        // The scan knew the disk by its id: another image in its place is not that disk.
        const Guid16& expected = lines[i].uniqueId;
        if (images_[i] && std::any_of(expected.begin(), expected.end(), [](uint8_t b) { return b != 0; }) &&
            images_[i]->footer.uniqueId != expected) {
            images_[i].reset();
            changed_.push_back(i);
        }
    }
}

void DiskImages::OpenQcow2(size_t i, Source& s, const VolumeImage& volume) {
    // Backing images lie in the same repository, named by the uuid in the backing name.
    auto lookup = [&](const std::string& uuid) -> std::optional<ImagePlaceOnDrive> {
        for (const VolumeImage& v : s.volumes) {
            if (v.repository != volume.repository || v.deleted || UuidOfLocation(v.name) != uuid) continue;
            const VolumeKind kind = v.name.find('.') == std::string::npos ? ClassifyVolume(v.name, {}) : ClassifyFile(v.name);
            if (kind == VolumeKind::kQcow2 || kind == VolumeKind::kRaw) return ImagePlaceOnDrive{v.map, v.bytes, v.name};
        }
        return std::nullopt;
    };
    Qcow2Disk disk = OpenQcow2Disk(s.drive.get(), {volume.map, volume.bytes, volume.name}, lookup);
    if (!disk.drive) {
        qcow2Problems_[i] = volume.name + ": " + disk.problem;
        return;
    }
    missingBacking_[i] = disk.missingBacking;
    images_[i] = MakeRawLocation(ImageMap::Contiguous(0), disk.drive->Header().virtualSize);
    virtual_[i] = std::move(disk.drive);
}

DiskImages::Source& DiskImages::SourceOf(uint32_t n) {
    auto [it, added] = sources_->try_emplace(n);
    if (added) {
        it->second.drive = OpenDrive(n, &it->second.error);
        if (it->second.drive) it->second.volumes = FindVolumeImages(it->second.drive.get());
    }
    return it->second;
}

Drive* DiskImages::DriveOf(size_t line) {
    if (virtual_[line]) return virtual_[line].get();
    return SourceOf(places_[line].drive).drive.get();
}

std::string DiskImages::DriveError(size_t line) { return SourceOf(places_[line].drive).error; }

int DiskImages::ParentLine(size_t i) const {
    if (!images_[i]) return -1;
    const VhdLocation& child = *images_[i];
    if (child.raw || child.footer.diskType != kDiskTypeDifferencing) return -1;
    const bool rawParent = HasRawParent(child);
    const std::string rawUuid = rawParent ? UuidOfParentName(child.header.parentName) : std::string();
    for (size_t j = i + 1; j < images_.size(); ++j) {
        if (!images_[j]) continue;
        if (rawParent ? images_[j]->raw && volumesOf_[j] && !rawUuid.empty() && UuidOfLocation(volumesOf_[j]->name) == rawUuid
                      : !images_[j]->raw && images_[j]->footer.uniqueId == child.header.parentUniqueId)
            return int(j);
    }
    return -1;
}

VhdChain DiskImages::ChainFrom(size_t i) const {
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

std::string DiskImages::JournalText(size_t i) {
    const VolumeImage* volume = volumesOf_[i];
    if (!volume) return {};
    const auto& volumes = SourceOf(places_[i].drive).volumes;
    for (bool isFile : {false, true}) {
        std::string name = ResizeJournalName(volume->name, isFile);
        if (!name.empty() && VolumeNamed(volumes, *volume, name))
            return "; its journal " + name + " is on the drive and holds what the resize changed";
    }
    return {};
}

std::string DiskImages::Problem(size_t i) {
    const ImagePlace& line = places_[i];
    if (!DriveOf(i)) return "cannot open drive " + std::to_string(line.drive) + ": " + DriveError(i);
    if (images_[i]) return {};
    if (!qcow2Problems_[i].empty()) return qcow2Problems_[i];
    if (std::find(changed_.begin(), changed_.end(), i) != changed_.end())
        return "the VHD at sector " + std::to_string(line.firstSector) + " of drive " + std::to_string(line.drive) +
               " is no longer the disk that was scanned (its unique id differs)";
    if (!line.volumeId.empty() && !DeletedVolumeAt(SourceOf(line.drive).volumes, line.volumeId, line.seqno))
        return "the metadata of drive " + std::to_string(line.drive) + " no longer holds the version " +
               std::to_string(line.seqno) + " that described the deleted volume " + line.volumeId;
    if (line.kind == ImageKind::kRaw || line.kind == ImageKind::kQcow2)
        return "no single volume or file begins at sector " + std::to_string(line.firstSector) + " of drive " +
               std::to_string(line.drive);
    return "no dynamic or differencing VHD at sector " + std::to_string(line.firstSector) + " of drive " +
           std::to_string(line.drive);
}

}  // namespace corvanta
