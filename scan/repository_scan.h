#pragma once
// The quick scan: the repositories on one drive, found through LVM metadata.

#include <array>
#include <cstdint>

#include "scan/protocol.h"
#include "scan/scan_reasons.h"
#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

using RepositorySlots = std::array<StorageRepositoryInfo, kRepositorySlots>;

// Scans drive N: every partition of its table (or the whole drive when it has
// none); a folder drive is one repository of its files. A non-negative selection names entry P of the drive's own partition
// list; that partition alone is scanned into slot 0. 0 when the drive was
// scanned, 2 when it cannot be opened or its table sectors cannot be read.
// Throws ScanCancelled at a checkpoint; repositoryCount is then not written.
// `reasons`, when given, receives why ranges or images gave less than they hold.
int ScanStorageRepositories(int32_t& repositoryCount, CancelFlag& cancel, uint32_t driveNumber, RepositorySlots& slots,
                            PercentCell& percent, int32_t selection, ScanReasons* reasons = nullptr);

// One partition (sectors first..last) into one slot: 0 a repository, 1 none,
// 2 unreadable label or metadata. e and f are for progress only. `reasons`, when
// given, receives why the range gave no repository (an unreadable sector, a
// reader error) or why a volume's image was left out; the repository name of
// the latter is the caller's to fill in.
int ScanPartition(StorageRepositoryInfo& slot, PercentCell& percent, Drive* drive, uint32_t driveNumber,
                  uint64_t firstSector, uint64_t lastSector, CancelFlag& cancel, int e, int f,
                  ScanReasons* reasons = nullptr);

// A folder drive's one repository: its files by the rules of an EXT repository's.
void ScanFolderRepository(StorageRepositoryInfo& slot, PercentCell& percent, Drive* drive, CancelFlag& cancel,
                          ScanReasons* reasons = nullptr);

}  // namespace corvanta
