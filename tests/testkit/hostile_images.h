#pragma once
// Drive images laid to cost a reader: LVM metadata rings and QCOW2 chains shaped so
// that a careless reader hangs or takes gigabytes. The tests write them small; the
// benchmark (make_hostile_image) writes them at full size. Every file is sparse.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::testkit {

// A drive (no partition table) holding an LVM repository whose metadata area of
// `areaBytes` is filled with versions, each listing `volumesPerVersion` fresh VHD
// volumes (new ids), every one removed by the next version: all on one extent, or
// with `ownExtents` each on an extent of its own. Returns the versions written.
int WriteVersionsRing(const std::string& path, uint64_t areaBytes, int volumesPerVersion, bool ownExtents);

// A drive whose metadata area of `areaBytes` holds the newest copy and then, on every
// 512-byte boundary to the area's end, the start of a copy (its name, "{", an id, a
// seqno) with no NUL before the end. With `cutNewest`, the header's newest copy is cut
// short (its checksum made right for the cut text).
void WriteStartsRing(const std::string& path, uint64_t areaBytes, bool cutNewest);

// Metadata texts one after the other on 512-byte boundaries, each ended by NULs, as
// lvm2 writes its ring, then `tail` bytes of NULs.
std::string RingOf(const std::vector<std::string>& texts, size_t tail = 0);

// The same starts as text: from `first` (a copy's text, kept whole with its NUL) on
// every 512-byte boundary to `bytes`, no NUL among them.
std::string StartsRegion(const std::string& first, uint64_t bytes);

// The first bytes of image `index` of such a chain (a QCOW2 header, its backing name
// and the first bytes of its L1 table), named "QCOW2-" + ChainUuid(index + 1); image 0
// has no backing image.
std::vector<uint8_t> Qcow2ChainImage(int index, uint32_t l1Entries, uint32_t clusterBits, uint64_t virtualBytes,
                                     const std::string& sr);
std::string ChainUuid(uint64_t n);

// A drive holding an LVM repository of `images` QCOW2 volumes, each backed by the one
// before it (named as a host names it), each with an L1 table of `l1Entries` zero
// entries and clusters of 2^`clusterBits` bytes; virtual size `virtualBytes`.
void WriteQcow2Chain(const std::string& path, int images, uint32_t l1Entries, uint32_t clusterBits = 16,
                     uint64_t virtualBytes = 1ull << 30);

}  // namespace corvanta::testkit
