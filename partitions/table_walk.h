#pragma once
// Walking an MBR with its extended chain, and a GPT entry array, over any source
// of sectors: a drive, or the virtual disk of a VHD.

#include <cstdint>
#include <functional>

#include "storage/records.h"

namespace corvanta {

// Reads one 512-byte sector of the table's disk: 0 on success, 2 on failure.
using SectorReader = std::function<int(uint64_t sector, uint8_t* buffer)>;

struct FoundPartition {
    uint64_t firstSector = 0;  // on the walked disk
    uint64_t sectorCount = 0;
    uint8_t typeByte = 0;
    bool fromGpt = false;
    Guid16 typeGuid{};
};

// A record entry for a partition found by a walk.
PartitionEntry MakePartitionEntry(const FoundPartition& found, std::string name, uint8_t isGpt, uint64_t startSector);

// Receives each partition in the order found; returns false once the caller's
// table is full, which ends the walk.
using PartitionSink = std::function<bool(const FoundPartition&)>;

struct MbrEntry {
    uint8_t bootIndicator = 0;
    uint8_t type = 0;
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
};

MbrEntry DecodeMbrEntry(const uint8_t* sector, int index);

// Boot signature (either byte order) and a first boot indicator of 0x00 or 0x80.
bool MbrLooksValid(const uint8_t* sector0);

// The four entries of sector0 in order; extended entries (0x05, 0x0F) are walked
// as EBR chains. An unreadable EBR ends its chain.
void WalkMbr(const uint8_t* sector0, const SectorReader& read, const PartitionSink& sink);

// Where a GPT's entry array lies (a 512-byte sector) and how many 512-byte sectors
// one of its logical sectors is (8 on a drive of 4096-byte sectors).
struct GptEntries {
    uint64_t firstSector = 2;
    uint64_t scale = 1;
};

// 32 entry sectors from `at.firstSector` (four 128-byte entries each) until an
// entry whose first and last sector are equal; found partitions in 512-byte
// sectors. false when an entry sector cannot be read.
bool WalkGpt(const SectorReader& read, const PartitionSink& sink, GptEntries at = {});

}  // namespace corvanta
