#pragma once
// Reaching drives by number: listing, opening read-only, reading sectors.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

// Reads sector `lba` into buffer (512 bytes). 0 on success; 2 when there is no
// drive, the position is unreachable, or the read fails or comes back short
// (a bad sector must never end the process). The buffer is unchanged on 2.
int ReadSector(Drive* drive, uint64_t lba, uint8_t* buffer);

// Drive numbers in listing order (0, 1, 2 … over the drives listed, see ListDrives), at most 1000.
int CountPhysicalDrives(std::vector<int32_t>& numbers);

// Path that drive N resolves to, or empty when there is none.
std::string DrivePath(uint32_t driveNumber);

// Opens drive N read-only. Null, with the reason in `error`, when it cannot be
// opened or is no longer the drive listed as N.
std::unique_ptr<Drive> OpenDrive(uint32_t driveNumber, std::string* error = nullptr);

// Tests replace how a drive number is opened (for example to inject bad sectors).
using DriveOpener = std::function<std::unique_ptr<Drive>(uint32_t, std::string*)>;
DriveOpener SetDriveOpener(DriveOpener opener);

}  // namespace corvanta
