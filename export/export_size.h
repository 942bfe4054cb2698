#pragma once
// How much room an export will take on its target, before it starts: enough to ask a
// person first when the target plainly cannot hold it, never a promise.

#include <cstdint>

#include "export/export_plan.h"

namespace corvanta {

// An upper estimate of the bytes an export allocates: each written file (the disk's
// and its parents') as large as what holds it on the drive (an exported VHD keeps
// only its allocated blocks), a disk image at most its virtual size (its holes take
// nothing), a partition whole.
// 0 when the node is not there.
// Save All counts the deleted disks only `withDeleted`, as it writes them.
uint64_t ExportBytesEstimate(const HardDriveInfo& drive, int repository, ExportKind kind, int vhd, bool withDeleted = true);

}  // namespace corvanta
