#pragma once
// Puts the host's own names on the scanned records: each LVM repository's metadata
// volume first, then the newest management database found on any opened drive.
// Only names change: no record is added, hidden, moved or renumbered.

#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta {

struct NameReport {
    std::vector<std::string> warnings;  // metadata volumes or databases that gave no names
    std::string databaseSource;         // where the database used was found; empty when none
};

// Forgets every name the records hold, then reads them again for every scanned
// repository of drives 0..driveCount-1. Drives are opened by number, read-only.
NameReport AttachHostNames(StorageTable& table);

struct HostDatabase;
// Puts a management database's names on every named repository of the table (after
// the metadata volumes, which win for labels), as AttachHostNames does with the one
// it finds.
void ApplyHostDatabase(StorageTable& table, const HostDatabase& database);

}  // namespace corvanta
