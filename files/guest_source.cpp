/*
 * Turns a disk, a partition or a guest volume into one byte-addressed drive that file system code
 * can read. Both ways in end at SourceWithin: one passes records that exist already, the other
 * first reads them from the disk itself. There a reader over the disk's image chain is limited to
 * the partition's window, and a guest volume's map is laid over that. On failure the result
 * carries an error and no drive, so callers must test `drive` before use.
 */
#include "files/guest_source.h"

#include <algorithm>
#include <cstdio>

#include "access/disk_address.h"
#include "access/disk_images.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {
// `format` must take exactly one int, and the text is cut at 31 characters. "Volume %03d" with 7
// gives "Volume 007".
std::string Numbered(const char* format, int n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}
}  // namespace

namespace {

// The source within a disk whose images are found: the whole disk, one of its
// partitions, or a guest volume of either, as `vhd` (its records) lists them.
GuestSource SourceWithin(std::shared_ptr<DiskImages> images, const VhdInfo& vhd, const std::string& diskName,
                         int partitionIndex, int volumeIndex) {
    GuestSource source;
    if (std::string problem = images->Problem(0); !problem.empty()) {
        source.error = diskName + ": " + problem;
        return source;
    }
    // A negative index passes, as it asks for the whole disk. With a count of 2, index 2 is
    // refused here, before it could index the partition array below.
    if (partitionIndex >= 0 && partitionIndex >= std::max(vhd.partitionCount, 0)) {
        source.error = diskName + " holds no partition " + std::to_string(partitionIndex);
        return source;
    }
    source.keep = images;
    source.diskName = diskName;
    source.name = diskName;
    source.log = std::make_shared<ReadLog>();
    const VhdChain chain = images->ChainFrom(0);
    const PartitionEntry* partition = partitionIndex >= 0 ? &vhd.partitions[size_t(partitionIndex)] : nullptr;
    std::optional<ByteWindow> window;
    if (partition) {
        window = PartitionWindow(partition->startInDisk, partition->sectorCount);
        source.name += " " + partition->name;
    }
    auto reader = std::make_shared<DiskReader>(images->DriveOf(0), chain, window, true);
    // The window's start goes along so that unreadable places are logged by the disk's own
    // sectors: sector 10 of a partition starting at sector 2048 is the disk's sector 2058.
    std::shared_ptr<Drive> under =
        std::make_shared<ReaderDrive>(reader, source.name, window ? window->start : 0, source.log);
    if (volumeIndex < 0) {
        source.drive = under;
        return source;
    }
    // Volume numbers count within the partition when one is given, else within the disk, so one
    // index can mean two different volumes.
    const std::vector<GuestVolumeInfo>& volumes = partition ? partition->volumes : vhd.diskVolumes;
    if (size_t(volumeIndex) >= volumes.size()) {
        source.error = source.name + " holds no guest volume " + std::to_string(volumeIndex);
        return source;
    }
    const GuestVolumeInfo& volume = volumes[size_t(volumeIndex)];
    source.name += " " + Numbered("Volume %03d", volumeIndex);
    // A count of 2^55 sectors or more would pass 2^64 bytes; it is refused instead of wrapping to
    // a small size.
    uint64_t bytes = 0;
    if (!CheckedMul(volume.sectors, 512, bytes)) {
        source.error = source.name + ": its size of " + std::to_string(volume.sectors) + " sectors cannot be";
        return source;
    }
    // The volume lies on top of `under`, so its reads keep the partition's window and the same
    // log.
    source.drive = std::make_shared<MappedDrive>(under, volume.map, bytes, source.name);
    return source;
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
    if (!ReadsInside(*vhd)) {
        source.error = vhd->name + " is a QCOW2 disk whose data is not read here" +
                       (vhd->qcow2 ? " (" + vhd->qcow2->notReadable + ")" : std::string());
        return source;
    }
    std::string error;
    auto address = AddressOfDisk(drive, ref.repository, ref.vhd, error);
    if (!address) {
        source.error = error;
        return source;
    }
    // The kind decides which numbers of `ref` count: a disk node ignores them both, and a guest
    // volume with a negative partition is looked up among the disk's own volumes.
    const bool inPartition = ref.partition >= 0 && (kind == kNodePartition || kind == kNodeGuestVolume);
    return SourceWithin(std::make_shared<DiskImages>(*address, std::move(sources)), *vhd, vhd->name,
                        inPartition ? ref.partition : -1, kind == kNodeGuestVolume ? ref.volume : -1);
}

void ReadEveryDataByte(Drive& drive) {
    constexpr size_t kPiece = 1 << 20;
    uint64_t length = 0;
    if (!drive.Length(length)) return;
    std::vector<uint8_t> buffer(kPiece);
    // `at` moves on by the piece's size whatever the read returned, so an unreadable place cannot
    // stall the loop. An answer of NextData beyond `at` means a hole up to there.
    for (uint64_t at = 0; at < length;) {
        const uint64_t data = drive.NextData(at);
        if (data > at) {
            at = data;
            continue;
        }
        const uint64_t take = std::min<uint64_t>(kPiece, length - at);
        drive.ReadAt(at, std::span<uint8_t>(buffer.data(), size_t(take)));
        at += take;
    }
}

GuestSource OpenGuestSourceAt(const DiskAddress& address, const std::string& diskName, int partition, int volume) {
    auto images = std::make_shared<DiskImages>(address);
    GuestSource source;
    if (std::string problem = images->Problem(0); !problem.empty()) {
        source.error = diskName + ": " + problem;
        return source;
    }
    // Its partitions and guest volumes, read from the disk itself as a scan reads them.
    VhdInfo vhd;
    // The records must be filled before SourceWithin can check the indexes against them. The
    // images just checked are handed on, not made again.
    ReadVhdPartitions(images->DriveOf(0), images->ChainFrom(0), vhd);
    return SourceWithin(std::move(images), vhd, diskName, partition, volume);
}

}  // namespace corvanta
