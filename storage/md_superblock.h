#pragma once
// The md software-RAID superblock of metadata 1.x, as a member drive holds it:
// version 1.0 near the end, 1.1 at sector 0, 1.2 4 KiB in. Little-endian fields,
// a checksum over the header and its role table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

constexpr uint32_t kMdMagic = 0xa92b4efc;
constexpr uint16_t kMdRoleSpare = 0xffff;
constexpr uint16_t kMdRoleFaulty = 0xfffe;
// Feature bits this reader must act on.
constexpr uint32_t kMdFeatureRecoveryOffset = 2;  // the member is being rebuilt
constexpr uint32_t kMdFeatureReshape = 4;         // a reshape is under way
constexpr uint32_t kMdFeatureBadBlocks = 8;       // the member keeps a log of its bad blocks
// The role table may fill the superblock's 4 KiB.
constexpr uint32_t kMdMaxDevices = (4096 - 256) / 2;

struct MdSuperblock {
    int minor = 0;  // 0, 1 or 2: where it lies (end, start, 4 KiB)
    uint32_t featureMap = 0;
    std::array<uint8_t, 16> setUuid{};
    std::string setName;  // "host:0"; bytes from the disk, cut at the first NUL
    int32_t level = 0;    // 0, 1, 4, 5, 6, 10; -1 linear
    uint32_t layout = 0;
    uint64_t size = 0;          // sectors of each member the array uses
    uint32_t chunkSectors = 0;
    uint32_t raidDisks = 0;
    uint64_t reshapePosition = 0;
    uint64_t dataOffset = 0;    // sector of the member where its data begins
    uint64_t dataSize = 0;      // sectors of data it may hold
    uint64_t superOffset = 0;   // sector where this superblock lies
    uint64_t recoveryOffset = 0;
    uint32_t devNumber = 0;     // its slot in the role table
    std::array<uint8_t, 16> deviceUuid{};
    uint64_t events = 0;
    std::vector<uint16_t> roles;  // role of each slot: 0.., spare, faulty
    // Its bad-block log: where the log lies (sectors from the superblock, signed), how
    // long it is, and its unit (a shift of sectors); then, once read, the member's
    // sectors md knows hold no good data (first sector, count), which it reads from
    // the other members instead.
    int32_t badBlockLogOffset = 0;
    uint16_t badBlockLogSectors = 0;
    uint8_t badBlockShift = 0;
    std::vector<std::pair<uint64_t, uint64_t>> badBlocks;

    // Why this member's data cannot be read (its data lies past the drive's end);
    // empty when it can. Such a member is named and left out of its array.
    std::string problem;
    // This member's role by its own superblock's table; kMdRoleSpare when out of range.
    uint16_t OwnRole() const { return devNumber < roles.size() ? roles[devNumber] : kMdRoleSpare; }
};

// Decodes a superblock from the 4 KiB at sector `at`: magic, major version 1, the
// role table within the block, the recorded offset and the checksum checked. Empty,
// with the reason in `why` when given, when any of them fails.
std::optional<MdSuperblock> DecodeMdSuperblock(std::span<const uint8_t> block, uint64_t at, std::string* why = nullptr);

// The bad blocks a log of `sectors` sectors lists: entries of 64 bits, the sector in
// the upper 54, the count in the lower 10, both in units of 2^shift sectors; an entry
// of all ones ends the list.
std::vector<std::pair<uint64_t, uint64_t>> DecodeMdBadBlocks(std::span<const uint8_t> log, uint8_t shift);

// Its checksum as md computes it (the stored one taken as zero).
uint32_t MdSuperblockChecksum(std::span<const uint8_t> block);

// Where a superblock of each minor version lies on a drive of `sectors` sectors.
uint64_t MdSuperblockSector(int minor, uint64_t sectors);

// The superblock a drive carries, trying 1.2, 1.1 and 1.0 in turn; its data must fit
// on the drive. Empty when there is none (or it cannot be read).
std::optional<MdSuperblock> FindMdSuperblock(Drive& drive);

// "4f1c…-…" as mdadm prints a uuid: four groups of eight hex digits joined by ':'.
std::string MdUuidText(const std::array<uint8_t, 16>& uuid);
// "RAID5", "RAID10", "linear".
std::string MdLevelText(int32_t level);

}  // namespace corvanta
