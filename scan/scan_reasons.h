#pragma once
// Why a scan found less than the drive may hold: a range whose label or metadata
// could not be read, metadata the reader refused, or an image whose structures
// could not be read. Ranges that simply hold no repository give no reason.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta {

struct ScanReason {
    // kUnreadableFooterCopy: the image is listed, read through its end footer.
    enum class Kind { kUnreadableRange, kReaderError, kUnreadableImage, kFileSystem, kUnreadableFile, kPartitionTable,
                      kUnreadableFooterCopy, kUnrescuedArea };
    Kind kind = Kind::kUnreadableRange;
    uint64_t firstSector = 0;  // the range scanned (a partition, or the whole drive)
    uint64_t lastSector = 0;
    uint64_t sector = 0;       // the sector that could not be read (kFileSystem, kUnreadableFile: 0 when
                               // no read failed)
    std::string detail;        // the reader's error, the structure that failed ("partition table"),
                               // why a partition table was not read (kPartitionTable),
                               // or why an EXT repository's file system could not be read
    std::string repository;    // kUnreadableImage, kUnreadableFile: the repository's name
    std::string volume;        // kUnreadableImage, kUnreadableFile: the volume or file holding the image
};

using ScanReasons = std::vector<ScanReason>;

// One line for a person, without the drive (the front end names it).
std::string DescribeScanReason(const ScanReason& reason);

}  // namespace corvanta
