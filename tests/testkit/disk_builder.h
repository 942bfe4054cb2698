#pragma once
// Building test disks: partition tables by sgdisk/sfdisk, LVM captures laid into
// partitions, VHDs by qemu-img or our writer laid over a volume's extents.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/vhd_records.h"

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

}  // namespace corvanta::testkit
