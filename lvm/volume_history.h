#pragma once
// Volumes that older versions of a repository's metadata list and the newest does
// not: deleted disks, as the newest version that lists each describes it. Where a
// later version gave one of its extents to another volume, those sectors hold the
// other volume's bytes: they are cut out of its map and said.

#include <cstdint>
#include <string>
#include <vector>

#include "lvm/metadata_ring.h"
#include "lvm/volume_group.h"
#include "storage/records.h"

namespace corvanta {

struct OverwrittenRun {
    uint64_t firstSector = 0;  // the deleted volume's own sectors
    uint64_t lastSector = 0;
    uint64_t sinceSeqno = 0;   // the first version that gave them away
    std::string byVolume;
    bool otherGroup = false;   // given away by a volume group made over this one
};

struct DeletedVolume {
    VolumeFacts facts;         // its map without the overwritten sectors
    uint64_t seqno = 0;        // the newest version that lists it
    std::string creationTime;  // that version's, seconds since 1970; may be empty
    bool otherGroup = false;   // a volume group this ring held before the newest one
    std::vector<OverwrittenRun> overwritten;
    std::string uncertain;     // versions after it that the ring no longer holds
};

struct VolumeHistory {
    std::vector<DeletedVolume> deleted;  // newest version first, then by first sector
};

// `repository` is the repository as the scan read it (firstSector and the newest
// copy's tree); with `destroyed`, no volume is live and every volume any version
// lists is a deleted one.
// Cost: each version read once, its volumes' extents kept as one map of sectors; the
// cancel flag is checked per version.
VolumeHistory ReadVolumeHistory(const MetadataRing& ring, const StorageRepositoryInfo& repository, bool destroyed,
                                const CancelFlag* cancel = nullptr);

// "sectors A-B: overwritten since version N by NAME" for each run, joined by "; ".
std::string OverwrittenText(const std::vector<OverwrittenRun>& runs);
// "seqno N (YYYY-MM-DD HH:MM:SS UTC)" or "seqno N".
std::string VersionText(uint64_t seqno, const std::string& creationTime);
// The map less the given sectors of the image.
ImageMap WithoutSectors(const ImageMap& map, const std::vector<std::pair<uint64_t, uint64_t>>& sectors);

}  // namespace corvanta
