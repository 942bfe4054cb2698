#include "export/export_size.h"

#include <algorithm>
#include <vector>

namespace corvanta {

namespace {

uint64_t HeldBytes(const VhdInfo& v) {
    if (v.volumeBytes) return v.volumeBytes;
    return v.lastSector >= v.firstSector ? (v.lastSector - v.firstSector + 1) * 512 : 0;
}

// The disk and its ancestors, each once (a damaged chain may point back at itself).
// `asImages`: each written as a disk image, at most its virtual size.
uint64_t ChainBytes(const StorageRepositoryInfo& repository, int vhd, bool asImages) {
    uint64_t total = 0;
    std::vector<bool> seen(size_t(repository.vhds.Count()), false);
    for (int i = vhd; i >= 0 && i < repository.vhds.Count() && !seen[size_t(i)];) {
        seen[size_t(i)] = true;
        const VhdInfo* v = repository.vhds.Get(i);
        total += asImages ? std::min(HeldBytes(*v), v->footer.currentSize) : HeldBytes(*v);
        i = v->parentIndex;
    }
    return total;
}

}  // namespace

uint64_t ExportBytesEstimate(const HardDriveInfo& drive, int repository, ExportKind kind, int vhd, bool withDeleted) {
    if (repository < 0 || repository >= int(drive.repositories.size())) return 0;
    const StorageRepositoryInfo& r = drive.repositories[size_t(repository)];
    switch (kind) {
        case ExportKind::kPartition:
            return r.lastSector >= r.firstSector ? (r.lastSector - r.firstSector + 1) * 512 : r.folderBytes;
        case ExportKind::kAll: {
            uint64_t total = 0;
            for (int i = 0; i < r.vhds.Count(); ++i)
                if (withDeleted || !r.vhds.Get(i)->deleted) total += HeldBytes(*r.vhds.Get(i));
            return total;
        }
        default: break;
    }
    const VhdInfo* v = r.vhds.Get(vhd);
    if (!v) return 0;
    if (kind == ExportKind::kVolume) return HeldBytes(*v);
    // Save as Disk Image writes each parent's image beside the disk's, as Save as VHD
    // writes each parent's file.
    return ChainBytes(r, vhd, kind == ExportKind::kImage);
}

}  // namespace corvanta
