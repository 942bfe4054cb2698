#pragma once
// The images a VHD saver job names, found as the saver finds them: each line's image
// on its drive (a volume's through its segments, a raw disk's bytes), and each
// line's parent among the lines that follow. The saver, the mount and the NBD plugin
// read disks through this, so a disk is always the same bytes whichever reads it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/sibling_arguments.h"
#include "scan/volume_images.h"
#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

class SaverImages {
    struct Source;

public:
    // Each drive opened and its volumes found once, whichever jobs read it (a mount
    // reads every disk of a repository through jobs of their own).
    using Sources = std::map<uint32_t, Source>;
    explicit SaverImages(const VhdSaverJob& job, std::shared_ptr<Sources> sources = nullptr);
    SaverImages(const SaverImages&) = delete;
    SaverImages& operator=(const SaverImages&) = delete;

    const VhdSaverJob& job() const { return job_; }
    // The line's drive, or null (`DriveError` says why).
    Drive* DriveOf(size_t line);
    std::string DriveError(size_t line);
    // The line's image, or null when none lies there.
    const VhdLocation* Image(size_t line) const { return images_[line] ? &*images_[line] : nullptr; }
    // The volume or file the line's image lies in, when the drive's repositories name one.
    const VolumeImage* VolumeOf(size_t line) const { return volumesOf_[line]; }
    // Where the image lies came from an older metadata copy: that warning.
    const std::string& Warning(size_t line) const { return warnings_[line]; }
    // The following line that holds the parent of line i's image, or −1.
    int ParentLine(size_t line) const;
    // Line i's image and its parents, as far as the lines go.
    VhdChain ChainFrom(size_t line) const;
    // "; its journal NAME is on the drive" for an image caught mid-resize whose
    // journal lies beside it, else empty.
    std::string JournalText(size_t line);
    // Why line i cannot be read, for a person; empty when it can.
    std::string Problem(size_t line);

private:
    struct Source {
        std::unique_ptr<Drive> drive;
        std::vector<VolumeImage> volumes;
        std::string error;
    };

    Source& SourceOf(uint32_t driveNumber);
    VhdSaverJob job_;
    std::shared_ptr<Sources> sources_;
    std::vector<std::optional<VhdLocation>> images_;
    std::vector<std::string> warnings_;
    std::vector<const VolumeImage*> volumesOf_;
};

}  // namespace corvanta
