#pragma once
// Where md puts an array's sectors on its members: RAID0 stripes, RAID1 mirrors,
// RAID10's near copies, RAID4/5's rotating parity and RAID6's P and Q.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta {

struct MdGeometry {
    int32_t level = 0;
    uint32_t layout = 0;
    uint32_t disks = 0;          // raid_disks: roles 0 … disks-1
    uint64_t chunkSectors = 0;
    uint64_t memberSectors = 0;  // data sectors of each member the array uses
};

// Why md's layout for this geometry is not known here; empty when it is.
std::string MdGeometryProblem(const MdGeometry& g);
// The array's length in sectors (the geometry known).
uint64_t MdArraySectors(const MdGeometry& g);
// How many members the array can lose and still be read.
uint32_t MdRedundancy(const MdGeometry& g);
// Why md level `level` is not read.
std::string MdLevelProblem(int32_t level);
// "left-symmetric", "near=2": the layout as mdadm names it.
std::string MdLayoutText(const MdGeometry& g);

// Where an array sector of a striped level (0, 4, 5, 6) lies: the member holding it
// at `memberSector`, and for parity levels the members holding P and Q of its stripe
// (-1 when none). `run` sectors follow it on the same member (to its chunk's end).
struct MdPlace {
    uint32_t device = 0;
    uint64_t memberSector = 0;
    uint64_t run = 0;
    int32_t p = -1, q = -1;
    uint64_t stripe = 0;
};
MdPlace MdLocate(const MdGeometry& g, uint64_t sector);

// The copies of an array sector of RAID1 and RAID10: (member, member sector) each,
// and the run that follows on all of them.
struct MdCopy {
    uint32_t device = 0;
    uint64_t memberSector = 0;
};
std::vector<MdCopy> MdCopies(const MdGeometry& g, uint64_t sector, uint64_t& run);

// A RAID6 stripe's data member's place in its Q syndrome (g^slot is its coefficient).
uint32_t MdSyndromeSlot(const MdGeometry& g, const MdPlace& place, uint32_t device);

}  // namespace corvanta
