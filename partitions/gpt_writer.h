#pragma once
// Writing a GPT: protective MBR, primary header and entry array, and their backups.

#include <cstdint>
#include <string>
#include <vector>

#include "storage/vhd_records.h"

namespace corvanta {

struct GptPartitionSpec {
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;  // inclusive
    Guid16 typeGuid{};        // stored form
    Guid16 uniqueGuid{};
    std::string name;         // ASCII, at most 36 characters
};

struct GptImage {
    std::vector<uint8_t> primary;  // sectors 0 to 33
    std::vector<uint8_t> backup;   // the last 33 sectors of the disk
    uint64_t backupFirstSector = 0;
};


GptImage BuildGpt(uint64_t diskSectors, const Guid16& diskGuid, const std::vector<GptPartitionSpec>& partitions);

}  // namespace corvanta
