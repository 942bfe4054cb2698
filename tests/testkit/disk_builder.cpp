/*
 * Assembles disk images for tests from partition tables, LVM metadata and VHD bytes.
 * LayLvmRepository sizes and partitions a disk, LayLvmVolumes writes the metadata head and places
 * the volumes, and WriteIntoVolume turns extents into byte positions. MakeLvmDisk instead lays a
 * ready capture into a new partition. The VHD makers return plain bytes, which can serve as a
 * volume's content.
 */
#include "testkit/disk_builder.h"

#include <algorithm>
#include <stdexcept>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "lvm/lvm_crc.h"
#include "lvm/metadata_writer.h"
#include "storage/bytes.h"
#include "vhd/vhd_writer.h"

namespace corvanta::testkit {

std::string CutNewestMetadataCopy(const std::string& disk, uint64_t partitionStart, const std::string& after,
                                  const std::string& needle, size_t drop) {
    // Everything below is relative to this area: a partition at sector 2048 puts it at byte 2048 *
    // 512 + 4096 = 1052672.
    const uint64_t area = partitionStart * 512 + 4096;
    std::vector<uint8_t> header = ReadRange(disk, area, 512);
    const uint64_t areaSize = ReadLe64(header, 32), offset = ReadLe64(header, 40), size = ReadLe64(header, 48);
    // The text is read and written back as one straight run, so a copy that continues at the start
    // of the ring is refused.
    if (offset + size > areaSize) throw std::runtime_error("the newest copy wraps around the ring");
    std::vector<uint8_t> copy = ReadRange(disk, area + offset, size_t(size));
    std::string text(copy.begin(), copy.end());
    size_t at = text.find(needle, text.find(after));
    if (at == std::string::npos || text.find(after) == std::string::npos) throw std::runtime_error("no " + needle);
    text.erase(at + needle.size(), drop);
    std::vector<uint8_t> cut(text.begin(), text.end());
    // Order matters: the header's own checksum covers the new length and text checksum, so it is
    // computed last, over the bytes behind its own four.
    WriteLe(header, 48, 8, cut.size());
    WriteLe(header, 56, 4, LvmCrc(cut));
    WriteLe(header, 0, 4, LvmCrc(std::span<const uint8_t>(header).subspan(4)));
    WriteAt(disk, area, header);
    // The shorter text goes to the old offset. Bytes of the old tail stay on disk but lie outside
    // the recorded size.
    WriteAt(disk, area + offset, cut);
    size_t seqno = text.find("seqno = ");
    return text.substr(seqno, text.find('\n', seqno) - seqno);
}

void MakeLvmDisk(const std::string& disk, const std::string& fixtureName) {
    MakeSparseFile(disk, 64 << 20);
    MustRun({"sgdisk", "-n", "1:2048:0", "-t", "1:8e00", disk});
    LayCapture(disk, 2048, fixtureName);
}

void LayCapture(const std::string& disk, uint64_t partitionStart, const std::string& fixtureName) {
    WriteAt(disk, partitionStart * 512, ReadAll(Fixture("lvm/" + fixtureName)));
}

// Segments are filled in the order given, and a volume larger than the bytes keeps its old content
// behind them. The check for too many bytes comes after the loop, so whatever fits is already
// written when it throws.
void WriteIntoVolume(const std::string& disk, uint64_t partitionStart, const std::vector<Extents>& segments,
                     const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    for (const auto& s : segments) {
        if (done >= bytes.size()) break;
        size_t room = size_t(s.count * kExtentSectors * 512);
        size_t n = std::min(room, bytes.size() - done);
        // With the partition at sector 2048, physical extent 1 starts at sector 2048 + 2048 + 8192
        // = 12288, which is byte 6291456.
        uint64_t at = (partitionStart + kPeStart + s.firstPhysicalExtent * kExtentSectors) * 512;
        WriteAt(disk, at, std::vector<uint8_t>(bytes.begin() + long(done), bytes.begin() + long(done + n)));
        done += n;
    }
    if (done < bytes.size()) throw std::runtime_error("image larger than its volume");
}

// The seed names both work files, so calls sharing a directory need different seeds to keep each
// other's files.
std::vector<uint8_t> QemuDynamicVhd(const std::string& workDir, uint64_t rawBytes, uint8_t seed,
                                    std::vector<uint8_t>* rawOut) {
    std::string raw = workDir + "/raw-" + std::to_string(seed) + ".img";
    std::string vhd = workDir + "/dyn-" + std::to_string(seed) + ".vhd";
    MakeSparseFile(raw, rawBytes);
    MustRun({"sfdisk", "-q", raw}, "label: dos\nstart=2048, type=83\n");
    // A pattern in every 4th MiB leaves some blocks unallocated.
    for (uint64_t mib = 1; mib * (1 << 20) < rawBytes; mib += 3) {
        // MiB 0 is left out, which keeps the partition table intact. Each sector repeats one byte
        // that wraps at 256: seed 5, MiB 1, sector 2 gives 8.
        std::vector<uint8_t> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(seed + i / 512 + mib);
        WriteAt(raw, mib << 20, chunk);
    }
    // force_size keeps the virtual size exact; otherwise it would be rounded to a cylinder
    // geometry.
    MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on", raw, vhd});
    if (rawOut) *rawOut = ReadAll(raw);
    return ReadAll(vhd);
}

// Reads the id from the front of the buffer, which works for dynamic and differencing VHDs because
// they begin with a copy of the footer. Fewer than 84 bytes give an all-zero id.
Guid16 FooterUniqueId(const std::vector<uint8_t>& vhd) {
    Guid16 id{};
    if (vhd.size() >= 84) std::copy_n(vhd.begin() + 68, 16, id.begin());
    return id;
}

std::vector<uint8_t> DifferencingVhd(uint64_t virtualBytes, const Guid16& parent,
                                     const std::vector<std::pair<uint64_t, uint8_t>>& sectors,
                                     const std::string& parentName) {
    VhdImageSpec spec;
    spec.virtualSize = virtualBytes;
    // Type 4 marks a differencing disk, whose unwritten sectors are read from the parent.
    spec.diskType = 4;
    spec.uniqueId = RandomGuid();
    spec.timeStamp = VhdTimeStampNow();
    spec.parentUniqueId = parent;
    spec.parentFileName = parentName;
    VhdBuilder builder(spec);
    for (const auto& [sector, value] : sectors) builder.WriteSectors(sector, std::vector<uint8_t>(512, value));
    return builder.Build();
}

namespace {
// An explicit count wins; otherwise the bytes are rounded up to 4 MiB extents, with at least one.
// So 4194305 bytes take two extents and an empty volume takes one.
uint64_t ExtentsOf(const VolumeContent& v) {
    constexpr uint64_t kExtentBytes = kExtentSectors * 512;
    return v.extents ? v.extents : std::max<uint64_t>((v.bytes.size() + kExtentBytes - 1) / kExtentBytes, 1);
}
}  // namespace

std::vector<uint64_t> LayLvmVolumes(const std::string& disk, uint64_t partitionStart, uint64_t partitionSectors,
                                    const std::string& vgName, const std::vector<VolumeContent>& volumes) {
    VgSpec vg;
    vg.name = vgName;
    vg.deviceSectors = partitionSectors;
    uint64_t extent = 0;
    std::vector<uint64_t> firstSectors;
    for (const auto& v : volumes) {
        vg.volumes.push_back({v.name, {{0, ExtentsOf(v), extent}}, v.tags});
        firstSectors.push_back(partitionStart + kPeStart + extent * kExtentSectors);
        extent += ExtentsOf(v);
    }
    WriteAt(disk, partitionStart * 512, PhysicalVolumeHead(vg));
    // Counting restarts at 0 so that the second pass places the bytes in the same extents the
    // metadata has just named.
    extent = 0;
    for (const auto& v : volumes) {
        WriteIntoVolume(disk, partitionStart, {{extent, ExtentsOf(v)}}, v.bytes);
        extent += ExtentsOf(v);
    }
    return firstSectors;
}

std::vector<uint64_t> LayLvmRepository(const std::string& disk, const std::string& vgName,
                                       const std::vector<VolumeContent>& volumes) {
    uint64_t extents = 0;
    for (const auto& v : volumes) extents += ExtentsOf(v);
    // The last 2048 sectors leave room for the backup GPT. One extent gives 14336 sectors, or 7
    // MiB, of which 12254 are passed on as the partition's size.
    const uint64_t diskBytes = (2048 + kPeStart + extents * kExtentSectors + 2048) * 512;
    MakeSparseFile(disk, diskBytes);
    MustRun({"sgdisk", "-n", "1:2048:0", "-t", "1:8e00", disk});
    return LayLvmVolumes(disk, 2048, diskBytes / 512 - 2048 - 34, vgName, volumes);
}

std::vector<uint8_t> HostVhd(VhdImageSpec spec, const std::vector<std::pair<uint64_t, uint8_t>>& sectors,
                             const std::vector<uint64_t>& fullBlocks) {
    spec.creatorVersion = 0x00010003;
    if (!spec.maxTableEntries) spec.maxTableEntries = 1048576;  // 2 TiB of 2 MiB blocks
    if (spec.timeStamp == 0) spec.timeStamp = VhdTimeStampNow();
    VhdBuilder builder(spec);
    for (const auto& [sector, value] : sectors) builder.WriteSectors(sector, std::vector<uint8_t>(512, value));
    const uint64_t perBlock = spec.blockSize / 512;
    // Full blocks come after the single sectors and overwrite those that fall inside them. With 2
    // MiB blocks, block 3 starts at sector 12288 and its first sector is filled with 93.
    for (uint64_t b : fullBlocks) {
        std::vector<uint8_t> data(spec.blockSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(b * 31 + i / 512);
        builder.WriteSectors(b * perBlock, data);
    }
    return builder.Build();
}

}  // namespace corvanta::testkit
