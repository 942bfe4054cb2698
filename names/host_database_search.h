#pragma once
// Finding the host's management database: /var/lib/xcp/state.db (older hosts:
// /var/xapi/state.db) on any ext2/3/4 file system of the drives' partitions, read
// through the read-only I/O manager. Pool members keep copies; the newest wins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "names/host_database.h"
#include "storage/drive.h"

namespace corvanta {

struct DatabasePlace {
    Drive* drive = nullptr;
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
    std::string where;  // for messages: "Hard Drive 01 (disk.img), sectors 2048-…"
};

struct DatabaseSearch {
    std::optional<HostDatabase> database;  // the newest that could be read and parsed
    std::string source;                    // where it was found
    std::vector<std::string> problems;     // copies that could not be used
};

DatabaseSearch FindHostDatabase(const std::vector<DatabasePlace>& places);

}  // namespace corvanta
