#pragma once
// md RAID members written from a plain image, as md lays them out: the placement of
// each chunk comes from tables of md's documented layouts (not from the reader's
// arithmetic), the superblock is written field by field with its checksum.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::testkit {

struct MdSpec {
    int32_t level = 5;
    uint32_t layout = 2;          // md's number (RAID10: 0x102 for near=2)
    uint32_t disks = 4;
    uint32_t chunkSectors = 128;  // 64 KiB
    int minor = 2;                // metadata 1.0 (end), 1.1 (start) or 1.2 (4 KiB in)
    uint64_t events = 20;
    uint32_t featureMap = 0;
};

// The members' bytes, by role. The image's length must fill whole rows of the layout.
std::vector<std::vector<uint8_t>> MdMemberImages(const MdSpec& spec, const std::vector<uint8_t>& image);

// Sets member `role`'s event count (its superblock rewritten with its checksum).
void SetMdEvents(std::vector<uint8_t>& member, int minor, uint64_t events);

// Writes a bad-block log listing `count` sectors from member sector `sector` (metadata
// 1.2: the log in the 4 KiB after the superblock), and overwrites those sectors.
void AddMdBadBlock(std::vector<uint8_t>& member, uint64_t sector, uint32_t count);

// `mdadm --examine` of a member file, or empty when mdadm is not at hand (the test
// script fetches it; see scripts/test).
std::string MdadmExamine(const std::string& path, const std::string& what = "--examine");

}  // namespace corvanta::testkit
