#include "files/guest_source.h"

#include <cstdio>

#include "access/disk_address.h"
#include "access/disk_images.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {
std::string Numbered(const char* format, int n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}
}  // namespace

GuestSource OpenGuestSource(const HardDriveInfo& drive, NodeKind kind, const NodeRef& ref,
                            std::shared_ptr<DiskImages::Sources> sources) {
    GuestSource source;
    const VhdInfo* vhd = drive.repositories[size_t(ref.repository)].vhds.Get(ref.vhd);
    if (!vhd) {
        source.error = "no such disk";
        return source;
    }
    if (vhd->format == DiskFormat::kQcow2) {
        source.error = vhd->name + " is a QCOW2 disk: its files are read by tools of its own (qemu-nbd)";
        return source;
    }
    std::string error;
    auto address = AddressOfDisk(drive, ref.repository, ref.vhd, error);
    if (!address) {
        source.error = error;
        return source;
    }
    auto images = std::make_shared<DiskImages>(*address, std::move(sources));
    if (std::string problem = images->Problem(0); !problem.empty()) {
        source.error = vhd->name + ": " + problem;
        return source;
    }
    source.keep = images;
    source.diskName = vhd->name;
    source.name = vhd->name;
    source.log = std::make_shared<ReadLog>();
    const VhdChain chain = images->ChainFrom(0);
    const PartitionEntry* partition =
        ref.partition >= 0 && (kind == kNodePartition || kind == kNodeGuestVolume) ? &vhd->partitions[size_t(ref.partition)] : nullptr;
    std::optional<ByteWindow> window;
    if (partition) {
        window = PartitionWindow(partition->startInDisk, partition->sectorCount);
        source.name += " " + partition->name;
    }
    auto reader = std::make_shared<DiskReader>(images->DriveOf(0), chain, window, true);
    std::shared_ptr<Drive> under =
        std::make_shared<ReaderDrive>(reader, source.name, window ? window->start : 0, source.log);
    if (kind != kNodeGuestVolume) {
        source.drive = under;
        return source;
    }
    const std::vector<GuestVolumeInfo>& volumes = partition ? partition->volumes : vhd->diskVolumes;
    if (ref.volume < 0 || size_t(ref.volume) >= volumes.size()) {
        source.error = source.name + " holds no guest volume " + std::to_string(ref.volume);
        return source;
    }
    const GuestVolumeInfo& volume = volumes[size_t(ref.volume)];
    source.name += " " + Numbered("Volume %03d", ref.volume);
    uint64_t bytes = 0;
    if (!CheckedMul(volume.sectors, 512, bytes)) {
        source.error = source.name + ": its size of " + std::to_string(volume.sectors) + " sectors cannot be";
        return source;
    }
    source.drive = std::make_shared<MappedDrive>(under, volume.map, bytes, source.name);
    return source;
}

}  // namespace corvanta
