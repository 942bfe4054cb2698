#pragma once
// Building test disks: partition tables by sgdisk/sfdisk, LVM captures laid into
// partitions, VHDs by qemu-img or our writer laid over a volume's extents.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/vhd_records.h"
#include "vhd/vhd_writer.h"

namespace corvanta::testkit {

// The fixtures' volume groups: pe_start 2048 sectors, extent size 8192 sectors.
inline constexpr uint64_t kPeStart = 2048;
inline constexpr uint64_t kExtentSectors = 8192;

struct Extents {
    uint64_t firstPhysicalExtent;
    uint64_t count;
};

// A 64 MiB GPT disk whose one partition (from sector 2048) holds an LVM capture.
void MakeLvmDisk(const std::string& disk, const std::string& fixtureName);

// Copies an LVM capture (a *.pv fixture) to the partition's first sector.
void LayCapture(const std::string& disk, uint64_t partitionStart, const std::string& fixtureName);

// Cuts a string of the newest metadata copy of the physical volume at
// partitionStart (the area at byte 4096, its header locating the copy), as a crash
// mid-write can leave it: `drop` bytes from just behind the first `needle` after
// `after` are removed, and the checksums mended. Returns the copy's seqno line.
std::string CutNewestMetadataCopy(const std::string& disk, uint64_t partitionStart, const std::string& after,
                                  const std::string& needle, size_t drop);

// Writes `bytes` over a volume's segments, in logical order.
void WriteIntoVolume(const std::string& disk, uint64_t partitionStart, const std::vector<Extents>& segments,
                     const std::vector<uint8_t>& bytes);

// A volume of a repository laid by LayLvmRepository: its name, LVM tags and bytes,
// in `extents` extents (0: as few as the bytes need).
struct VolumeContent {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> tags = {};
    uint64_t extents = 0;
};

// A GPT disk whose one partition (from sector 2048) is a physical volume of the
// volume group `vgName` (our own metadata writer), its volumes laid one after the
// other from extent 0, each in one segment. Returns each volume's first drive sector.
std::vector<uint64_t> LayLvmRepository(const std::string& disk, const std::string& vgName,
                                       const std::vector<VolumeContent>& volumes);
// The same volume group laid into an existing disk's partition of `partitionSectors`
// from `partitionStart` (512-byte sectors).
std::vector<uint64_t> LayLvmVolumes(const std::string& disk, uint64_t partitionStart, uint64_t partitionSectors,
                                    const std::string& vgName, const std::vector<VolumeContent>& volumes);

// A dynamic VHD written by qemu-img from a raw disk of `rawBytes` that holds an
// MBR with one Linux partition at sector 2048 filled with a pattern (`seed`).
// `raw` receives the raw disk it was made from.
std::vector<uint8_t> QemuDynamicVhd(const std::string& workDir, uint64_t rawBytes, uint8_t seed,
                                    std::vector<uint8_t>* raw = nullptr);

Guid16 FooterUniqueId(const std::vector<uint8_t>& vhd);

// A differencing VHD (our writer) over a parent with unique id `parent`: it holds
// the sectors given (sector, byte value) and nothing else.
std::vector<uint8_t> DifferencingVhd(uint64_t virtualBytes, const Guid16& parent,
                                     const std::vector<std::pair<uint64_t, uint8_t>>& sectors,
                                     const std::string& parentName = "parent.vhd");

// A VHD as the host's own VHD library writes it: creator "tap" 1.3 with a batmap, a
// block table sized for 2 TiB, and the blocks holding `sectors` (sector, byte value);
// `fullBlocks` are written whole. The spec's other fields as given.
std::vector<uint8_t> HostVhd(VhdImageSpec spec, const std::vector<std::pair<uint64_t, uint8_t>>& sectors,
                             const std::vector<uint64_t>& fullBlocks = {});

}  // namespace corvanta::testkit
