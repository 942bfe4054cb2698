#pragma once
// A drive's GPT header and the sector size its partition tables count in. Drives
// with 4096-byte logical sectors keep the header at byte 4096 and count their
// entries in 4096-byte sectors; the program's own sector numbers stay 512 bytes.

#include <cstdint>
#include <optional>

#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

struct GptHeader {
    uint32_t sectorSize = 512;  // the logical sector size it was found for
    uint64_t entriesLba = 2;    // in logical sectors
    uint32_t entryCount = 0;
    uint32_t entrySize = 128;
    Guid16 diskGuid{};
};

// The header in logical sector 1 for `sectorSize`, taken only with its signature
// ("EFI PART") and a header checksum that holds.
std::optional<GptHeader> ReadGptHeader(Drive* drive, uint32_t sectorSize);

// The sector size a drive's partition tables count in: the system's for a block
// device; for an image file 4096 where a GPT header lies at byte 4096 and none at
// byte 512, else 512.
uint32_t TableSectorSize(Drive* drive);

}  // namespace corvanta
