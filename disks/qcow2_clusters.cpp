#include "disks/qcow2_clusters.h"

namespace corvanta {

namespace {
constexpr uint64_t kCompressedFlag = 1ull << 62;
constexpr uint64_t kZeroFlag = 1ull;  // standard L2 entries of version 3
}  // namespace

Qcow2Piece DecodeQcow2Entry(const Qcow2Header& h, uint64_t entry, uint64_t bitmap, uint32_t sub) {
    Qcow2Piece piece;
    if (entry & kCompressedFlag) {
        // Offset in the low x bits, then the count of 512-byte sectors after the one
        // holding the offset; the data may end inside the last of them.
        const uint32_t x = 62 - (h.clusterBits - 8);
        piece.source = Qcow2Source::kCompressed;
        piece.hostOffset = entry & ((1ull << x) - 1);
        const uint64_t sectors = ((entry & ~kCompressedFlag & ((1ull << 62) - 1)) >> x) + 1;
        piece.compressedBytes = sectors * 512 - (piece.hostOffset & 511);
        return piece;
    }
    const uint64_t offset = entry & 0x00FFFFFFFFFFFE00ull;
    if (h.ExtendedL2()) {
        const uint64_t sub_size = h.ClusterSize() / 32;
        if (bitmap >> sub & 1) {
            piece.source = offset ? Qcow2Source::kData : Qcow2Source::kBad;
            piece.hostOffset = offset + sub * sub_size;
        } else if (bitmap >> (32 + sub) & 1) {
            piece.source = Qcow2Source::kZero;
        }
        return piece;
    }
    if (h.version >= 3 && (entry & kZeroFlag)) {
        piece.source = Qcow2Source::kZero;
    } else if (offset) {
        piece.source = Qcow2Source::kData;
        piece.hostOffset = offset;
    }
    return piece;
}

}  // namespace corvanta
