#pragma once
// Copying a range of drive sectors into one file: sequential reads, zero runs as holes.

#include <cstdint>
#include <string>

#include "access/copy_report.h"
#include "storage/drive.h"

namespace corvanta {

// Sectors firstSector..lastSector (inclusive) of the drive into outputPath.
CopyReport CopyDriveSectors(Drive* drive, uint64_t firstSector, uint64_t lastSector, const std::string& outputPath,
                            const ByteProgress& progress = nullptr);

}  // namespace corvanta
