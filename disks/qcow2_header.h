#pragma once
// The header of a QCOW2 image (big-endian): enough to show its virtual size and
// the name of its backing file. The image itself is copied as it lies, never read.

#include <cstdint>
#include <span>
#include <string>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

inline constexpr uint32_t kQcow2Magic = 0x514649FB;  // "QFI\xfb"
inline constexpr uint32_t kMaxQcow2BackingName = 1023;  // bytes, as the format bounds it

struct Qcow2Header {
    bool valid = false;
    std::string problem;  // why it is not, for a person
    uint32_t version = 0;
    uint64_t virtualSize = 0;  // bytes
    uint32_t clusterBits = 0;
    uint64_t backingFileOffset = 0;
    uint32_t backingFileSize = 0;
    std::string backingFile;  // filled by ReadQcow2Header
};

// The first 32 bytes of the image: magic, version 2 or 3, a cluster size of 512
// bytes to 2 MiB, and a backing file name that lies within `imageBytes`.
Qcow2Header DecodeQcow2Header(std::span<const uint8_t> bytes, uint64_t imageBytes);

// The header at the image's start and its backing file name; an unreadable
// sector is a problem named with its drive sector.
Qcow2Header ReadQcow2Header(Drive* drive, const ImageMap& map, uint64_t imageBytes);

}  // namespace corvanta
