#pragma once
// What a QCOW2 L2 entry says of one (sub)cluster of the virtual disk, decoded from
// the entry alone: read it from the image, from a compressed run, as zeros, or
// from the backing image.

#include <cstdint>

#include "disks/qcow2_header.h"

namespace corvanta {

enum class Qcow2Source : uint8_t {
    kBacking,     // not allocated here: the backing image's bytes (zeros without one)
    kZero,        // reads as zeros
    kData,        // bytes at `hostOffset` of the image
    kCompressed,  // the whole cluster, compressed: `compressedBytes` from `hostOffset`
    kBad,         // the entry contradicts itself: read as an unreadable sector
};

struct Qcow2Piece {
    Qcow2Source source = Qcow2Source::kBacking;
    uint64_t hostOffset = 0;
    uint64_t compressedBytes = 0;
};

// The L2 table's image offset in an L1 entry (0: no table, all unallocated).
inline uint64_t Qcow2L1Offset(uint64_t entry) { return entry & 0x00FFFFFFFFFFFE00ull; }

// Subcluster `sub` (0 without extended L2) of the cluster whose L2 entry is `entry`
// and, with extended L2, whose subcluster bitmap is `bitmap`. The data offset is
// that subcluster's own.
Qcow2Piece DecodeQcow2Entry(const Qcow2Header& h, uint64_t entry, uint64_t bitmap, uint32_t sub);

// Subclusters per cluster: 32 with extended L2, else 1.
inline uint32_t Qcow2Subclusters(const Qcow2Header& h) { return h.ExtendedL2() ? 32 : 1; }

}  // namespace corvanta
