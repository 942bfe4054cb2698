/*
 * Serves byte reads of a guest's disk by copying the wanted part of each 512-byte sector that
 * ReadVhdSector fetches.
 */
#include "vhd/chain_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvanta {

ReadResult ChainDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    uint8_t sector[512];
    while (r.bytes < out.size()) {
        const uint64_t at = offset + r.bytes;
        if (at / 512 >= sectors_) break;
        if (ReadVhdSector(drive_, chain_, first_ + at / 512, sector) != 0) {
            r.error = EIO;
            break;
        }
        // At byte 1000 the read starts 488 bytes into its sector, so this piece is at most 24
        // bytes.
        const size_t within = size_t(at % 512), n = std::min(out.size() - r.bytes, 512 - within);
        std::memcpy(out.data() + r.bytes, sector + within, n);
        r.bytes += n;
    }
    return r;
}

}  // namespace corvanta
