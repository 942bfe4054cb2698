#pragma once
// The disks of one repository, from its volumes or files: the VHDs numbered as the
// scan has always numbered them, then raw and QCOW2 disks, old copies and VHDs
// caught in an interrupted resize, numbered on in first-sector order; every other
// volume or file on the repository's page.

#include <functional>
#include <vector>

#include "scan/scan_reasons.h"
#include "storage/cancel.h"
#include "storage/drive.h"
#include "storage/records.h"
#include "vhd/repository_vhd.h"

namespace corvanta {

struct DiskListingHooks {
    // After each place counted in progress: how many of `total` are done.
    std::function<void(int done, int total)> progress;
    // An image that may be there but whose structures cannot be read.
    std::function<void(ScanReason)> because;
};

// Fills repository.vhds and repository.otherVolumes (both emptied first).
// Throws ScanCancelled at a checkpoint.
void ListRepositoryDisks(StorageRepositoryInfo& repository, Drive* drive, std::vector<CandidatePlace> places,
                         CancelFlag& cancel, const DiskListingHooks& hooks);

}  // namespace corvanta
