#include "disks/qcow2_header.h"

#include <vector>

#include "storage/bytes.h"

namespace corvanta {

Qcow2Header DecodeQcow2Header(std::span<const uint8_t> bytes, uint64_t imageBytes) {
    Qcow2Header h;
    if (bytes.size() < 32) {
        h.problem = "the image is shorter than a QCOW2 header";
        return h;
    }
    if (ReadBe32(bytes, 0) != kQcow2Magic) {
        h.problem = "no QCOW2 header (the magic \"QFI\\xfb\" is missing)";
        return h;
    }
    h.version = ReadBe32(bytes, 4);
    h.backingFileOffset = ReadBe64(bytes, 8);
    h.backingFileSize = ReadBe32(bytes, 16);
    h.clusterBits = ReadBe32(bytes, 20);
    h.virtualSize = ReadBe64(bytes, 24);
    if (h.version != 2 && h.version != 3) {
        h.problem = "QCOW2 version " + std::to_string(h.version) + " is not 2 or 3";
        return h;
    }
    if (h.clusterBits < 9 || h.clusterBits > 21) {
        h.problem = "a cluster size of 2^" + std::to_string(h.clusterBits) + " bytes is not a QCOW2 one";
        return h;
    }
    if (h.backingFileOffset != 0) {
        uint64_t end;
        if (h.backingFileSize == 0 || h.backingFileSize > kMaxQcow2BackingName ||
            !CheckedAdd(h.backingFileOffset, uint64_t(h.backingFileSize), end) || end > imageBytes) {
            h.problem = "its backing file name lies outside the image";
            return h;
        }
    }
    h.valid = true;
    return h;
}

Qcow2Header ReadQcow2Header(Drive* drive, const ImageMap& map, uint64_t imageBytes) {
    uint8_t first[512];
    auto unreadable = [&](uint64_t logical, uint64_t count, const char* what) {
        Qcow2Header h;
        h.problem = std::string(what) + " cannot be read";
        if (auto sector = map.FirstUnreadable(drive, logical, count))
            h.problem += " (drive sector " + std::to_string(*sector) + ")";
        return h;
    };
    if (map.ReadSector(drive, 0, first) != 0) return unreadable(0, 1, "its header");
    Qcow2Header h = DecodeQcow2Header(std::span<const uint8_t>(first, 512), imageBytes);
    if (!h.valid || h.backingFileOffset == 0) return h;
    const uint64_t from = h.backingFileOffset / 512;
    const uint64_t last = (h.backingFileOffset + h.backingFileSize - 1) / 512;
    std::vector<uint8_t> sectors(size_t(last - from + 1) * 512);
    if (map.Read(drive, from, last - from + 1, sectors.data()) != 0)
        return unreadable(from, last - from + 1, "its backing file name");
    const size_t at = size_t(h.backingFileOffset % 512);
    h.backingFile.assign(reinterpret_cast<const char*>(sectors.data()) + at, h.backingFileSize);
    return h;
}

}  // namespace corvanta
