#pragma once
// The images an address names, found as the VHD saver has always found them: each
// place's image on its drive (a volume's through its segments, a raw disk's bytes),
// and each image's parent among the places that follow. Exports, mount, serve and the
// guest file systems read disks through this, so a disk is always the same bytes
// whichever reads it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access/disk_address.h"
#include "scan/volume_images.h"
#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

class DiskImages {
    struct Source;

public:
    // Each drive opened and its volumes found once, whichever addresses read it (a
    // mount reads every disk of a repository through addresses of their own).
    using Sources = std::map<uint32_t, Source>;
    explicit DiskImages(std::vector<ImagePlace> places, std::shared_ptr<Sources> sources = nullptr);
    explicit DiskImages(const DiskAddress& address, std::shared_ptr<Sources> sources = nullptr)
        : DiskImages(address.images, std::move(sources)) {}
    DiskImages(const DiskImages&) = delete;
    DiskImages& operator=(const DiskImages&) = delete;

    size_t Count() const { return places_.size(); }
    const ImagePlace& Place(size_t i) const { return places_[i]; }
    // The drive the place's image is read from, or null (`DriveError` says why): a
    // QCOW2 disk's virtual disk (its image then a raw one), else the place's drive.
    Drive* DriveOf(size_t i);
    std::string DriveError(size_t i);
    // The place's image, or null when none lies there.
    const VhdLocation* Image(size_t i) const { return images_[i] ? &*images_[i] : nullptr; }
    // The volume or file the place's image lies in, when the drive's repositories name one.
    const VolumeImage* VolumeOf(size_t i) const { return volumesOf_[i]; }
    // Where the image lies came from an older metadata copy: that warning.
    const std::string& Warning(size_t i) const { return warnings_[i]; }
    // The following place that holds the parent of place i's image, or −1.
    int ParentLine(size_t i) const;
    // Place i's image and its parents, as far as the places go.
    VhdChain ChainFrom(size_t i) const;
    // "; its journal NAME is on the drive" for an image caught mid-resize whose
    // journal lies beside it, else empty.
    std::string JournalText(size_t i);
    // Why place i cannot be read, for a person; empty when it can.
    std::string Problem(size_t i);
    // A QCOW2 disk's backing image that is named but not found, and why; its sectors
    // read as unreadable. Empty otherwise.
    const std::string& MissingBacking(size_t i) const { return missingBacking_[i]; }

private:
    struct Source {
        std::unique_ptr<Drive> drive;
        std::vector<VolumeImage> volumes;
        std::string error;
    };

    Source& SourceOf(uint32_t driveNumber);
    void OpenQcow2(size_t i, Source& source, const VolumeImage& volume);
    std::vector<ImagePlace> places_;
    std::shared_ptr<Sources> sources_;
    std::vector<std::optional<VhdLocation>> images_;
    std::vector<std::string> warnings_;
    std::vector<const VolumeImage*> volumesOf_;
    std::vector<size_t> changed_;  // places whose image has another id than the address says
    std::vector<std::shared_ptr<Drive>> virtual_;  // QCOW2 places: the virtual disk
    std::vector<std::string> qcow2Problems_, missingBacking_;
};

}  // namespace corvanta
