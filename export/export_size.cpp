#include "export/export_size.h"

#include <algorithm>

namespace corvanta {

namespace {

uint64_t HeldBytes(const VhdInfo& v) {
    if (v.volumeBytes) return v.volumeBytes;
    return v.lastSector >= v.firstSector ? (v.lastSector - v.firstSector + 1) * 512 : 0;
}

// The disk and its ancestors, each once (a damaged chain may point back at itself).
uint64_t ChainBytes(const StorageRepositoryInfo& repository, int vhd) {
    uint64_t total = 0;
    for (int i = vhd, steps = 0; i >= 0 && steps < repository.vhds.Count(); ++steps) {
        const VhdInfo* v = repository.vhds.Get(i);
        if (!v) break;
        total += HeldBytes(*v);
        i = v->parentIndex;
    }
    return total;
}

}  // namespace

uint64_t ExportBytesEstimate(const HardDriveInfo& drive, int repository, ExportKind kind, int vhd) {
    if (repository < 0 || repository >= int(drive.repositories.size())) return 0;
    const StorageRepositoryInfo& r = drive.repositories[size_t(repository)];
    switch (kind) {
        case ExportKind::kPartition:
            return r.lastSector >= r.firstSector ? (r.lastSector - r.firstSector + 1) * 512 : r.folderBytes;
        case ExportKind::kAll: {
            uint64_t total = 0;
            for (int i = 0; i < r.vhds.Count(); ++i) total += HeldBytes(*r.vhds.Get(i));
            return total;
        }
        default: break;
    }
    const VhdInfo* v = r.vhds.Get(vhd);
    if (!v) return 0;
    if (kind == ExportKind::kVolume) return HeldBytes(*v);
    const uint64_t chain = ChainBytes(r, vhd);
    if (kind == ExportKind::kImage) return std::min(chain, v->footer.currentSize);
    return chain;
}

}  // namespace corvanta
