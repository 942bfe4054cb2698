#pragma once
// The VHDs inside the logical volumes of an LVM repository.

#include <cstdint>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "storage/drive.h"
#include "storage/records.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// Loads each candidate volume's image at most once per scan, so that parent
// searches over hundreds of volumes stay linear.
class CandidateImages {
public:
    CandidateImages(Drive* drive, const StorageRepositoryInfo& repository, int vg);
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
    const StorageRepositoryInfo& repository_;
    int vg_;
    int count_;
    std::vector<Entry> entries_;
    std::map<std::vector<std::array<uint64_t, 3>>, int> byLayout_;
};

// Fills `record` when candidate volume j holds a VHD (1), else 0. parentIndex is
// left as the candidate index of the parent volume (or −1).
int ReadRepositoryVhd(const StorageRepositoryInfo& repository, VhdInfo& record, Drive* drive, int j, int vg,
                      CandidateImages& candidates);

// After sorting: every differencing record's parent becomes a list position.
void ResolveParentPositions(StorageRepositoryInfo& repository);

}  // namespace corvanta
