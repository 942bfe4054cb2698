#pragma once
// The disks of a repository: inside the logical volumes of an LVM repository, or the
// files of an EXT repository. Each volume or file is a place; the scan asks which of
// them hold VHDs, raw disks and the rest.

#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "disks/volume_kinds.h"
#include "lvm/volume_group.h"
#include "storage/drive.h"
#include "storage/records.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// Where a volume or file lies, how the records name it, and what its name says.
struct CandidatePlace {
    ImageMap map;
    uint64_t firstSector = 0;  // as records and command lines name it
    uint64_t lastSector = 0;
    std::string location;      // volume name ("VHD-<uuid>") or file name ("<uuid>.vhd")
    VolumeKind kind = VolumeKind::kVhd;
    // Looked at for a VHD as the scan has always looked: every volume but the first
    // in name order, every file whose name ends in ".vhd" (old copies aside).
    bool examined = true;
    // Counted in the scan's progress, as every volume but the first in name order
    // (every file whose name ends in ".vhd") always was.
    bool counted = true;
    bool isFile = false;
    uint64_t bytes = 0;        // the volume's or file's length
    bool hiddenTag = false;    // the volume carries the LVM tag "hidden"
    std::optional<DeletedDisk> deleted = std::nullopt;  // a volume only older metadata versions list
};

// One volume as a place, its kind from its name and tags.
CandidatePlace VolumePlace(VolumeFacts volume);
// Every volume of an LVM repository's volume group vg, the first in name order too.
std::vector<CandidatePlace> VolumePlaces(const StorageRepositoryInfo& repository, int vg);

// Loads each place's image at most once per scan, so that parent searches over
// hundreds of places stay linear.
class CandidateImages {
public:
    CandidateImages(Drive* drive, std::vector<CandidatePlace> places);
    const CandidatePlace& Place(int j) const { return places_[size_t(j)]; }
    int Count() const { return count_; }
    // The loaded image of place j without its block table, or null when the place
    // holds no dynamic or differencing VHD (one caught in an interrupted resize
    // included), or is a raw disk (whose location is built by RawDisk).
    const VhdLocation* Get(int j);
    // The examined place (in place order, leaving out `except`) whose footer carries
    // `uniqueId`, else any other such place; −1 when there is none.
    int FindByUniqueId(const Guid16& uniqueId, int except = -1);
    // The raw disk that a child's parent name names (in any form a host writes), or −1.
    int FindRawDisk(const std::string& parentName) const;
    // Place j read as a raw disk of its whole length.
    VhdLocation RawDisk(int j) const;
    // The parent of `child` loaded with its table (a raw disk for a child of one),
    // and its place.
    bool LoadParent(const VhdLocation& child, VhdLocation& parent, int* place = nullptr);
    // How loading place j went (it is loaded first when it was not yet).
    VhdLoadResult LoadResult(int j);

private:
    struct Entry {
        bool loaded = false;
        bool valid = false;
        VhdLoadResult load;
        VhdLocation image;
    };
    Drive* drive_;
    std::vector<CandidatePlace> places_;
    int count_;
    std::vector<Entry> entries_;
    std::map<std::vector<std::array<uint64_t, 3>>, int> byLayout_;
    bool indexed_ = false;
    std::map<Guid16, std::vector<int>> byUniqueId_;
    std::map<std::string, int> rawByUuid_;
};

// Fills `record` when place j holds a VHD (1), else 0. parentIndex is left as the
// place index of the parent (or −1).
int ReadRepositoryVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates);

// Fills the record of a disk that is not a VHD (raw or QCOW2) from its place: where it
// lies, how large it is (`bytes`), hidden by its volume's tag; no parent, no table.
void FillPlaceRecord(VhdInfo& record, const CandidatePlace& place, DiskFormat format, uint64_t bytes);

// A fixed VHD in place j (the disk's bytes, then its footer in the volume's or file's
// last sector): fills `record` as a raw disk of the footer's size with that footer
// and disk type 2, partitions inside included. False when place j holds none.
bool ReadRepositoryFixedVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates);

// Fills `record` for the raw disk of place j, partitions inside included.
void ReadRepositoryRawDisk(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates);

// After sorting: every differencing record's parent becomes a list position (a raw
// disk's, for a child of one).
void ResolveParentPositions(StorageRepositoryInfo& repository);

}  // namespace corvanta
