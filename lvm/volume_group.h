#pragma once
// Questions about the volume group in a repository's metadata tree: the newest
// copy, the candidate volumes, and where each volume's sectors lie on the drive.
// Absent or mistyped members read as 0 (or no names); nothing here throws.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "storage/image_map.h"
#include "storage/records.h"

namespace corvanta {

// The copy with the highest positive seqno among the root's repository members
// ("VG_XenStorage…" or "XSLocalEXT…").
int SelectVolumeGroup(const Json::Value& tree);
// Logical volumes of copy vg, less the first in name order (−1 when there are none).
int VolumeCount(const Json::Value& tree, int vg);
int32_t ExtentSize(const Json::Value& tree, int vg);
int32_t SegmentCount(const Json::Value& tree, int vg, int j);
int32_t SegmentStartExtent(const Json::Value& tree, int vg, int j, int k);
uint64_t SegmentStripeExtent(const Json::Value& tree, int vg, int j, int k);
// Name of candidate volume j (position j + 1 of logical_volumes).
std::string VolumeName(const Json::Value& tree, int vg, int j);

// The volume's range as if segment 1 were the whole volume (it names the volume in
// records and command lines).
uint64_t VolumeFirstSector(const StorageRepositoryInfo& repository, int vg, int j);
uint64_t VolumeLastSector(const StorageRepositoryInfo& repository, int vg, int j);

// The volume's sectors through all its segments: logical extent e of a linear
// segment on pv0 lies at partition start + pe_start + (stripe extent + e −
// start_extent) × extent_size. Unmapped sectors are unreadable.
ImageMap VolumeImageMap(const StorageRepositoryInfo& repository, int vg, int j);
// Every candidate volume j of copy vg (each volume but the first in name order), in
// one walk over the volumes: what VolumeName, VolumeFirstSector, VolumeLastSector
// and VolumeImageMap give for each j, without walking the list again per volume.
struct VolumeFacts {
    std::string name;
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
    ImageMap map;
    std::string id;                 // LVM's own volume id: a rename keeps it
    std::vector<std::string> tags;  // the volume's LVM tags ("hidden", "journaler", …)
    uint64_t sectors = 0;           // the volume's length: its mapped segments' sectors
    bool firstInNameOrder = false;  // the volume the candidates leave out
};
// With `includeFirst`, the first volume in name order is listed too (first).
std::vector<VolumeFacts> ListVolumes(const StorageRepositoryInfo& repository, int vg, bool includeFirst = false);

// The logical volume called `name` (such as the repository's metadata volume
// "MGT"); empty when there is none.
ImageMap NamedVolumeImageMap(const StorageRepositoryInfo& repository, int vg, const std::string& name);
// The one logical volume of an EXT repository's volume group (the first in name
// order), which holds its file system.
ImageMap ExtRepositoryVolumeMap(const StorageRepositoryInfo& repository, int vg);
// Drive sector of the volume's logical sector 0, where its VHD begins; none when
// no segment maps logical extent 0.
std::optional<uint64_t> VolumeDataSector(const StorageRepositoryInfo& repository, int vg, int j);

}  // namespace corvanta
