#pragma once
// The VHDs of a repository: inside the logical volumes of an LVM repository, or the
// files of an EXT repository.

#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/records.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// Where a candidate image lies, and how the records name it.
struct CandidatePlace {
    ImageMap map;
    uint64_t firstSector = 0;  // as records and command lines name it
    uint64_t lastSector = 0;
    std::string location;      // volume name ("VHD-<uuid>") or file name ("<uuid>.vhd")
};

// The candidate volumes of an LVM repository's volume group vg.
std::vector<CandidatePlace> VolumePlaces(const StorageRepositoryInfo& repository, int vg);

// Loads each candidate's image at most once per scan, so that parent searches over
// hundreds of candidates stay linear.
class CandidateImages {
public:
    CandidateImages(Drive* drive, std::vector<CandidatePlace> places);
    const CandidatePlace& Place(int j) const { return places_[size_t(j)]; }
    int Count() const { return count_; }
    // The loaded image of candidate j without its block table, or null when the
    // volume holds no dynamic or differencing VHD.
    const VhdLocation* Get(int j);
    // First candidate (in candidate order, leaving out `except`) whose footer
    // carries `uniqueId`, or −1.
    int FindByUniqueId(const Guid16& uniqueId, int except = -1);
    // How loading candidate j went (it is loaded first when it was not yet).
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
};

// Fills `record` when candidate j holds a VHD (1), else 0. parentIndex is left as
// the candidate index of the parent (or −1).
int ReadRepositoryVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates);

// After sorting: every differencing record's parent becomes a list position.
void ResolveParentPositions(StorageRepositoryInfo& repository);

}  // namespace corvanta
