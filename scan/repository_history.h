#pragma once
// The deleted volumes of a repository the scan has read, from every version its
// metadata area holds, as places the disk listing takes after the live ones.

#include <vector>

#include "lvm/repository_metadata.h"
#include "lvm/volume_history.h"
#include "storage/cancel.h"
#include "storage/drive.h"
#include "vhd/repository_vhd.h"

namespace corvanta {

// The history of an LVM repository (`found` as ReadRepositoryMetadata gave it, the
// slot's firstSector set); empty for other kinds.
VolumeHistory RepositoryHistory(Drive* drive, const StorageRepositoryInfo& slot, const RepositoryMetadata& found,
                                const CancelFlag& cancel);

// At most this many deleted volumes that may hold a disk become disks of one
// repository (the newest versions' first), and at most this many that hold none are
// named one by one: a ring can list hundreds of thousands of deleted volumes.
inline constexpr size_t kMostDeletedDisks = 1000;
inline constexpr size_t kMostDeletedNamed = 100;

// The deleted volumes as places, in the history's order, each carrying what the
// records say of it. Each disk volume's first and last sectors are looked at first:
// one that holds no disk's structures costs no record. What is left out is said in
// `summary` (lines for the repository's page).
std::vector<CandidatePlace> DeletedPlaces(VolumeHistory history, Drive* drive, std::vector<OtherVolume>& summary);

// The facts a deleted volume's record carries.
DeletedDisk DeletedDiskOf(const DeletedVolume& volume);
// What every reader of a deleted disk says of it: the sectors overwritten since,
// and versions missing from the ring; empty when there is nothing to say.
std::string DeletedWarning(const DeletedDisk& disk);

}  // namespace corvanta
