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

// The deleted volumes as places, in the history's order, each carrying what the
// records say of it.
std::vector<CandidatePlace> DeletedPlaces(VolumeHistory history);

// The facts a deleted volume's record carries.
DeletedDisk DeletedDiskOf(const DeletedVolume& volume);
// What every reader of a deleted disk says of it: the sectors overwritten since,
// and versions missing from the ring; empty when there is nothing to say.
std::string DeletedWarning(const DeletedDisk& disk);

}  // namespace corvanta
