#pragma once
// The header of a QCOW2 image (big-endian, version 2 or 3) and its extensions:
// the virtual size, where the L1 table lies, the features that change how the
// image is read, and the backing file's name and format.

#include <cstdint>
#include <span>
#include <string>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

inline constexpr uint32_t kQcow2Magic = 0x514649FB;  // "QFI\xfb"
inline constexpr uint32_t kMaxQcow2BackingName = 1023;  // bytes, as the format bounds it

// Incompatible feature bits (version 3).
inline constexpr uint64_t kQcow2Dirty = 1u << 0;
inline constexpr uint64_t kQcow2Corrupt = 1u << 1;
inline constexpr uint64_t kQcow2ExternalData = 1u << 2;
inline constexpr uint64_t kQcow2CompressionType = 1u << 3;
inline constexpr uint64_t kQcow2ExtendedL2 = 1u << 4;
inline constexpr uint64_t kQcow2KnownIncompatible = 0x1F;

enum class Qcow2Compression : uint8_t { kDeflate = 0, kZstd = 1 };

struct Qcow2Header {
    bool valid = false;   // the header decodes and gives a virtual size
    std::string problem;  // why it does not, for a person
    uint32_t version = 0;
    uint64_t virtualSize = 0;  // bytes
    uint32_t clusterBits = 0;
    uint64_t backingFileOffset = 0;
    uint32_t backingFileSize = 0;
    std::string backingFile;    // filled by ReadQcow2Header
    std::string backingFormat;  // "raw", "qcow2", or empty when the image does not say
    uint32_t cryptMethod = 0;   // 0 none, 1 AES, 2 LUKS
    uint32_t l1Size = 0;        // entries
    uint64_t l1TableOffset = 0;
    uint32_t snapshotCount = 0;
    uint64_t incompatible = 0;
    uint64_t compatible = 0;
    uint32_t refcountOrder = 4;
    uint32_t headerLength = 72;
    Qcow2Compression compression = Qcow2Compression::kDeflate;
    std::string dataFile;  // the external data file's name, when the extension gives one

    // Why the image's clusters cannot be read here (encrypted, an external data
    // file, a feature unknown); empty when they can.
    std::string notReadable;

    uint64_t ClusterSize() const { return uint64_t(1) << clusterBits; }
    bool ExtendedL2() const { return incompatible & kQcow2ExtendedL2; }
    // L2 entries per table: 8 bytes each, 16 with extended L2.
    uint64_t L2Entries() const { return ClusterSize() / (ExtendedL2() ? 16 : 8); }
    // "dirty", "corrupt", "extended L2", "zstd compression", "lazy refcounts", …
    std::string FeatureText() const;
};

// The header from the image's first bytes (as many of its first cluster as were
// read: the extensions lie there): magic, version 2 or 3, a cluster size of 512
// bytes to 2 MiB, an L1 table and a backing file name within `imageBytes`.
Qcow2Header DecodeQcow2Header(std::span<const uint8_t> bytes, uint64_t imageBytes);

// The header at the image's start and its backing file name; an unreadable
// sector is a problem named with its drive sector.
Qcow2Header ReadQcow2Header(Drive* drive, const ImageMap& map, uint64_t imageBytes);

}  // namespace corvanta
