/*
 * Builds both copies of a GPT in memory and leaves writing them to the caller. The entry array is
 * filled first because both headers carry its checksum; the primary part is then laid out as MBR,
 * header, array, and the backup as array, header.
 */
#include "partitions/gpt_writer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "storage/bytes.h"
#include "storage/crc32.h"

namespace corvanta {

namespace {

std::vector<uint8_t> Header(uint64_t self, uint64_t alternate, uint64_t entries, uint64_t diskSectors,
                            const Guid16& diskGuid, uint32_t arrayCrc) {
    std::vector<uint8_t> h(512, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    WriteLe(h, 8, 4, 0x00010000);
    WriteLe(h, 12, 4, 92);
    WriteLe(h, 24, 8, self);
    WriteLe(h, 32, 8, alternate);
    WriteLe(h, 40, 8, 34);
    // The last 33 sectors belong to the backup. On 1000 sectors the last usable one is 966, the
    // backup array takes 967 to 998 and its header 999.
    WriteLe(h, 48, 8, diskSectors - 34);
    std::memcpy(h.data() + 56, diskGuid.data(), 16);
    WriteLe(h, 72, 8, entries);
    WriteLe(h, 80, 4, 128);
    WriteLe(h, 84, 4, 128);
    WriteLe(h, 88, 4, arrayCrc);
    // Comes last: it covers the 92 bytes written above, with its own field still zero.
    WriteLe(h, 16, 4, Crc32(std::span(h.data(), 92)));
    return h;
}

}  // namespace

GptImage BuildGpt(uint64_t diskSectors, const Guid16& diskGuid, const std::vector<GptPartitionSpec>& partitions) {
    std::vector<uint8_t> array(128 * 128, 0);
    for (size_t i = 0; i < partitions.size() && i < 128; ++i) {
        const auto& p = partitions[i];
        uint8_t* e = array.data() + 128 * i;
        std::memcpy(e, p.typeGuid.data(), 16);
        std::memcpy(e + 16, p.uniqueGuid.data(), 16);
        WriteLe(std::span(e, 128), 32, 8, p.firstSector);
        WriteLe(std::span(e, 128), 40, 8, p.lastSector);
        // Each ASCII byte becomes a two-byte code unit; 36 of them end at 56 + 72 = 128, the
        // entry's end.
        for (size_t c = 0; c < p.name.size() && c < 36; ++c) WriteLe(std::span(e, 128), 56 + 2 * c, 2, uint8_t(p.name[c]));
    }
    uint32_t arrayCrc = Crc32(array);
    GptImage image;
    image.primary.assign(34 * 512, 0);
    uint8_t* mbr = image.primary.data();
    mbr[446 + 4] = 0xEE;
    WriteLe(image.primary, 446 + 8, 4, 1);
    WriteLe(image.primary, 446 + 12, 4, std::min<uint64_t>(diskSectors - 1, 0xFFFFFFFFu));
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const uint64_t last = diskSectors - 1;
    auto primary = Header(1, last, 2, diskSectors, diskGuid, arrayCrc);
    std::copy(primary.begin(), primary.end(), image.primary.begin() + 512);
    std::copy(array.begin(), array.end(), image.primary.begin() + 1024);
    image.backupFirstSector = last - 32;
    image.backup = array;
    // Same fields with the two header positions swapped, and pointing to the backup's own array.
    auto backup = Header(last, 1, last - 32, diskSectors, diskGuid, arrayCrc);
    image.backup.insert(image.backup.end(), backup.begin(), backup.end());
    return image;
}

}  // namespace corvanta
