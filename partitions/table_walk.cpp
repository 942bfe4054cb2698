/*
 * Turns raw 512-byte sectors into partitions and hands each to the caller's sink. WalkMbr decodes
 * the four slots of sector 0 and follows an extended slot through WalkExtendedChain, while WalkGpt
 * reads an array of GPT entries. Further sectors come only through the given reader, and a false
 * from the sink ends either walk.
 */
#include "partitions/table_walk.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "storage/bytes.h"
#include "storage/drive.h"

namespace corvanta {

MbrEntry DecodeMbrEntry(const uint8_t* sector, int index) {
    Bytes b(sector + 446 + 16 * index, 16);
    return {b[0], b[4], ReadLe32(b, 8), ReadLe32(b, 12)};
}

// found.firstSector is deliberately not copied: it counts on the walked disk, and the caller
// passes the start to record.
PartitionEntry MakePartitionEntry(const FoundPartition& found, std::string name, uint8_t isGpt, uint64_t startSector) {
    PartitionEntry e;
    e.name = std::move(name);
    e.isGpt = isGpt;
    e.startSector = startSector;
    e.sectorCount = found.sectorCount;
    e.typeByte = found.typeByte;
    e.hasTypeGuid = found.fromGpt;
    e.typeGuid = found.typeGuid;
    return e;
}

bool MbrLooksValid(const uint8_t* sector0) {
    uint16_t signature = ReadLe16(Bytes(sector0, 512), 510);
    if (signature != 0xAA55 && signature != 0x55AA) return false;
    uint8_t boot = sector0[446];
    return boot == 0x80 || boot == 0x00;
}

namespace {

// Each EBR yields one partition, so the sink's capacity bounds a chain that loops.
bool WalkExtendedChain(uint64_t extendedStart, const SectorReader& read, const PartitionSink& sink) {
    uint64_t ebrSector = extendedStart;
    uint8_t ebr[512];
    while (true) {
        // True lets WalkMbr go on with its remaining slots; false is kept for a full sink.
        if (read(ebrSector, ebr) != 0) return true;
        MbrEntry logical = DecodeMbrEntry(ebr, 0);
        FoundPartition p;
        p.firstSector = ebrSector + logical.firstSector;
        p.sectorCount = logical.sectorCount;
        p.typeByte = logical.type;
        if (!sink(p)) return false;
        uint32_t link = DecodeMbrEntry(ebr, 1).firstSector;
        if (link == 0) return true;
        // Links count from the start of the extended partition, but a logical partition's start
        // counts from its own EBR. With the extended partition at 1000, a link of 500 leads to the
        // EBR at 1500, and a first sector of 63 there means 1563.
        ebrSector = extendedStart + link;
    }
}

}  // namespace

void WalkMbr(const uint8_t* sector0, const SectorReader& read, const PartitionSink& sink) {
    uint8_t mbr[512];
    std::memcpy(mbr, sector0, sizeof mbr);  // the chain walk may reuse the caller's buffer
    for (int i = 0; i < 4; ++i) {
        MbrEntry e = DecodeMbrEntry(mbr, i);
        if (e.type == 0x00) continue;
        if (e.type == 0x05 || e.type == 0x0F) {
            if (!WalkExtendedChain(e.firstSector, read, sink)) return;
            continue;
        }
        FoundPartition p;
        p.firstSector = e.firstSector;
        p.sectorCount = e.sectorCount;
        p.typeByte = e.type;
        if (!sink(p)) return;
    }
}

bool WalkGpt(const SectorReader& read, const PartitionSink& sink, GptEntries at) {
    uint8_t sector[512];
    for (uint64_t k = 0; k < 32; ++k) {
        if (at.firstSector > kSectorLimit || read(at.firstSector + k, sector) != 0) return false;
        for (int i = 0; i < 4; ++i) {
            Bytes entry(sector + 128 * i, 128);
            uint64_t first = ReadLe64(entry, 32);
            uint64_t last = ReadLe64(entry, 40);
            if (first == last) return true;
            FoundPartition p;
            p.firstSector = first;
            p.sectorCount = last - first + 1;
            if (at.scale > 1) {
                // Logical sectors in 512-byte ones; numbers past any drive are kept in range.
                p.firstSector = std::min(first, kSectorLimit) * at.scale;
                // The last sector is inclusive: 256 to 511 at scale 8 is 256 logical sectors, so
                // 2048 sectors starting at 2048.
                p.sectorCount = (std::min(last - first, kSectorLimit) + 1) * at.scale;
            }
            p.fromGpt = true;
            std::copy_n(entry.begin(), 16, p.typeGuid.begin());
            // A full sink is not a failure; false means an unreadable entry sector.
            if (!sink(p)) return true;
        }
    }
    return true;
}

}  // namespace corvanta
