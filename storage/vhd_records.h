#pragma once
// Decoded VHD structures as the records keep them (host byte order).

#include <array>
#include <cstdint>
#include <string>

namespace corvanta {

using Guid16 = std::array<uint8_t, 16>;

struct VhdFooter {
    std::array<char, 8> cookie{};
    uint32_t features = 0;
    uint32_t fileFormatVersion = 0;
    uint64_t dataOffset = 0;
    uint32_t timeStamp = 0;
    std::array<char, 4> creatorApplication{};
    uint32_t creatorVersion = 0;
    uint32_t creatorHostOs = 0;
    uint64_t originalSize = 0;
    uint64_t currentSize = 0;
    uint16_t cylinders = 0;
    uint8_t heads = 0;
    uint8_t sectorsPerTrack = 0;
    uint32_t diskType = 0;
    uint32_t checksum = 0;
    Guid16 uniqueId{};
    uint8_t savedState = 0;
    uint8_t hidden = 0;  // byte 85: non-zero marks the base copy of a snapshot chain
};

struct VhdDynamicHeader {
    std::array<char, 8> cookie{};
    uint64_t dataOffset = 0;
    uint64_t tableOffset = 0;
    uint32_t headerVersion = 0;
    uint32_t maxTableEntries = 0;
    uint32_t blockSize = 0;
    uint32_t checksum = 0;
    Guid16 parentUniqueId{};
    // The parent's name (UTF-16 big-endian at byte 64, to its first NUL) as UTF-8: a
    // child of a raw disk names its parent's volume or file only here.
    std::string parentName;
};

}  // namespace corvanta
