#pragma once
// Reading an image's sectors for a copy: in one read where the drive allows it,
// sector by sector where it does not, with unreadable sectors as zeros.

#include <cstdint>

#include "access/copy_report.h"
#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

// Image sectors logical..logical+count-1, what cannot be read as zeros and reported;
// `virtualFirst`, when known, is the virtual disk's sector of the first.
void ReadOrZero(Drive* drive, const ImageMap& map, uint64_t logical, uint64_t count, uint8_t* out,
                CopyReport& report, uint64_t virtualFirst = UINT64_MAX);

}  // namespace corvanta
