/*
 * Fills a record's partition list by checking sector 0, choosing GPT or MBR from its first entry,
 * and letting the matching walk pass the partitions it finds to a shared sink.
 */
#include "partitions/partition_table.h"

#include "partitions/gpt_header.h"
#include "partitions/table_walk.h"
#include "storage/drive_access.h"

namespace corvanta {

std::string NoGptHeaderText() {
    return "sector 0 is a protective MBR, which says the drive has a GPT, but no GPT header (\"EFI PART\" with a "
           "checksum that holds) was found at byte 512 or at byte 4096";
}

void ReadPartitionTable(Drive* drive, HardDriveInfo& record) {
    record.partitionCount = 0;
    record.sectorSize = 512;
    record.tableProblem.clear();
    uint8_t sector0[512];
    if (ReadSector(drive, 0, sector0) != 0 || !MbrLooksValid(sector0)) {
        record.partitionCount = -1;
        return;
    }
    bool gpt = DecodeMbrEntry(sector0, 0).type == 0xEE;
    int count = 0;
    auto sink = [&](const FoundPartition& p) {
        // The sink returns false once the list is full, and nothing is stored past
        // kMaxDrivePartitions.
        if (count >= kMaxDrivePartitions) return false;
        record.partitions[size_t(count)] = MakePartitionEntry(
            p, FormatDisplayName(gpt ? "GUID Partition %03lld" : "MBR Partition %03lld", count), gpt ? 1 : 0,
            p.firstSector);
        ++count;
        return count < kMaxDrivePartitions;
    };
    auto read = [drive](uint64_t sector, uint8_t* buffer) { return ReadSector(drive, sector, buffer); };
    if (gpt) {
        record.sectorSize = TableSectorSize(drive);
        std::optional<GptHeader> header = ReadGptHeader(drive, record.sectorSize);
        GptEntries at;
        if (record.sectorSize != 512) {
            // Only a header found tells where a larger sector's entries lie.
            if (!header) {
                record.tableProblem = NoGptHeaderText();
                record.partitionCount = -1;
                return;
            }
            at.scale = record.sectorSize / 512;
            // Clamped before the multiplication so that the product cannot overflow. Entries at
            // LBA 2 of 4096-byte sectors start at 2 * 8 = 16.
            at.firstSector = std::min(header->entriesLba, kSectorLimit / at.scale) * at.scale;
        }
        // A GPT walk that fails discards the entries already taken.
        if (!WalkGpt(read, sink, at)) count = 0;
        // The missing header is told only when nothing was found; with 512-byte sectors the walk
        // runs even without a header that holds.
        if (count == 0 && !header) record.tableProblem = NoGptHeaderText();
    } else {
        WalkMbr(sector0, read, sink);
    }
    record.partitionCount = count > 0 ? count : -1;
}

}  // namespace corvanta
