/*
 * Works out where an md array's sectors lie on its members, by arithmetic alone, with no state and
 * no reading. MdGeometryProblem is the gate: the placement functions divide by fields and switch
 * on layouts that it must have accepted, and only MdArraySectors asks it by itself. Striped and
 * parity levels are placed by MdLocate, mirrors and RAID10 by MdCopies. For RAID6, MdSyndromeSlot
 * takes the place MdLocate returned and tells which syndrome coefficient belongs to a data member.
 */
#include "storage/md_layout.h"

#include <algorithm>

namespace corvanta {

namespace {
// md's parity layouts (raid5.h): the first four rotate, the next two fix parity on
// the first or last member, and for RAID6 16 … 20 are the RAID5 ones with Q last.
enum : uint32_t {
    kLeftAsymmetric = 0,
    kRightAsymmetric = 1,
    kLeftSymmetric = 2,
    kRightSymmetric = 3,
    kParity0 = 4,
    kParityN = 5,
    kRaid6Raid5Base = 16,
};

// RAID10 packs its copy counts into the layout's two low bytes: 0x102 means 2 near copies and 1
// far.
uint32_t NearCopies(const MdGeometry& g) { return g.layout & 0xff; }
uint32_t FarCopies(const MdGeometry& g) { return (g.layout >> 8) & 0xff; }

bool Striped(int32_t level) { return level == 0 || level == 4 || level == 5 || level == 6; }

uint32_t ParityDisks(const MdGeometry& g) { return g.level == 6 ? 2 : (g.level == 4 || g.level == 5) ? 1 : 0; }

// RAID4 is RAID5 with parity fixed on the last member.
uint32_t ParityLayout(const MdGeometry& g) { return g.level == 4 ? kParityN : g.layout; }

// One parity member's place and the data member's, by the layout, as md computes it.
void PlaceRaid5(uint32_t layout, uint32_t disks, uint64_t stripe, uint32_t& dd, int32_t& pd) {
    // `dd` comes in as the index among the stripe's data chunks and goes out as a member number.
    const uint32_t dataDisks = disks - 1;
    const uint32_t turn = uint32_t(stripe % disks);
    switch (layout) {
        case kLeftAsymmetric:
            pd = int32_t(dataDisks - turn);
            // The asymmetric layouts keep data in member order and step over parity: with 4
            // members and parity on 2, data 0, 1, 2 go to members 0, 1, 3.
            if (dd >= uint32_t(pd)) ++dd;
            break;
        case kRightAsymmetric:
            pd = int32_t(turn);
            if (dd >= uint32_t(pd)) ++dd;
            break;
        case kLeftSymmetric:
            pd = int32_t(dataDisks - turn);
            // The symmetric layouts start the data just after parity and wrap round. With 4
            // members, stripe 1 has parity on 2, and data 0, 1, 2 go to members 3, 0, 1.
            dd = (uint32_t(pd) + 1 + dd) % disks;
            break;
        case kRightSymmetric:
            pd = int32_t(turn);
            dd = (uint32_t(pd) + 1 + dd) % disks;
            break;
        case kParity0:
            pd = 0;
            ++dd;
            break;
        default:  // kParityN
            // Parity comes after all the data, so `dd` is already the member number.
            pd = int32_t(dataDisks);
            break;
    }
}

void PlaceRaid6(uint32_t layout, uint32_t disks, uint64_t stripe, uint32_t& dd, int32_t& pd, int32_t& qd) {
    const uint32_t turn = uint32_t(stripe % disks);
    switch (layout) {
        case kLeftAsymmetric:
        case kRightAsymmetric:
            pd = int32_t(layout == kLeftAsymmetric ? disks - 1 - turn : turn);
            qd = pd + 1;
            // With P on the last member, Q wraps to member 0 and data moves up by one. Five
            // members in left-asymmetric, stripe 0: P on 4, Q on 0, data on 1 to 3.
            if (uint32_t(pd) == disks - 1) {
                ++dd;  // Q D D D P
                qd = 0;
            } else if (dd >= uint32_t(pd)) {
                dd += 2;  // D D P Q D
            }
            break;
        case kLeftSymmetric:
        case kRightSymmetric:
            pd = int32_t(layout == kLeftSymmetric ? disks - 1 - turn : turn);
            qd = int32_t((uint32_t(pd) + 1) % disks);
            // Data starts after Q and wraps. Five members in left-symmetric, stripe 1: P on 3, Q
            // on 4, data 0 on member 0.
            dd = (uint32_t(pd) + 2 + dd) % disks;
            break;
        case kParity0:
            pd = 0;
            qd = 1;
            dd += 2;
            break;
        case kParityN:
            pd = int32_t(disks - 2);
            qd = int32_t(disks - 1);
            break;
        default: {  // a RAID5 layout over all but the last member, Q on the last
            // Cannot wrap below zero, since MdGeometryProblem refuses layouts 6 to 15. Layout 18
            // over 5 members is left-symmetric over the first 4, so parity rotates every 4
            // stripes, not 5.
            uint32_t inner = layout - kRaid6Raid5Base;
            PlaceRaid5(inner, disks - 1, stripe, dd, pd);
            qd = int32_t(disks - 1);
            break;
        }
    }
}
}  // namespace

// An empty string means the geometry is accepted.
std::string MdGeometryProblem(const MdGeometry& g) {
    // RAID6's syndrome has coefficients for 255 members at most; md caps arrays below that.
    if (g.disks == 0 || g.disks > 255) return "the array has " + std::to_string(g.disks) + " members";
    const bool needsChunk = Striped(g.level) || g.level == 10;
    // Zero must be refused here, as the placement code divides by the chunk size.
    if (needsChunk && (g.chunkSectors == 0 || g.chunkSectors > (uint64_t(1) << 24)))
        return "the chunk size (" + std::to_string(g.chunkSectors) + " sectors) is not one md uses";
    // md lays RAID4/5/6 and RAID10 out only in chunks of a power of two (RAID0 takes any).
    if (needsChunk && g.level != 0 && (g.chunkSectors & (g.chunkSectors - 1)) != 0)
        return "the chunk size (" + std::to_string(g.chunkSectors) + " sectors) is not a power of two, which md requires";
    switch (g.level) {
        case 0:
        case 1:
            return {};
        case 4:
        case 5:
            if (g.disks < 2) return "a parity array of fewer than 2 members";
            if (g.level == 5 && g.layout > kParityN) return "the RAID5 layout " + std::to_string(g.layout) + " is not known";
            return {};
        case 6:
            if (g.disks < 4) return "a RAID6 array of fewer than 4 members";
            if (g.layout > kParityN && (g.layout < kRaid6Raid5Base || g.layout > kRaid6Raid5Base + kParity0))
                return "the RAID6 layout " + std::to_string(g.layout) + " is not known";
            return {};
        case 10:
            // The bits above the two copy counts select the offset variants, so any of them set
            // means a layout that MdCopies does not compute.
            if (FarCopies(g) != 1 || (g.layout >> 16) != 0)
                return "RAID10's far and offset layouts are not read (only near)";
            if (NearCopies(g) < 1 || NearCopies(g) > g.disks) return "RAID10 with " + std::to_string(NearCopies(g)) + " copies";
            return {};
        default:
            return MdLevelProblem(g.level);
    }
}

std::string MdLevelProblem(int32_t level) {
    if (level == -1) return "linear arrays are not read";
    return "md level " + std::to_string(level) + " is not read";
}

uint64_t MdArraySectors(const MdGeometry& g) {
    if (!MdGeometryProblem(g).empty()) return 0;
    // Only whole chunks count; a member's tail shorter than a chunk holds no array data. A mirror
    // may have no chunk size, and its case does not use this value.
    const uint64_t chunks = g.chunkSectors ? g.memberSectors / g.chunkSectors : 0;
    switch (g.level) {
        case 1:
            return g.memberSectors;
        case 10:
            // Multiplying first keeps chunks that straddle rows: 3 members of 5 chunks with 2
            // copies hold 15 / 2 = 7 array chunks, where dividing first would lose some.
            return chunks * g.disks / NearCopies(g) * g.chunkSectors;
        default:
            return chunks * g.chunkSectors * (g.disks - ParityDisks(g));
    }
}

uint32_t MdRedundancy(const MdGeometry& g) {
    switch (g.level) {
        case 1: return g.disks - 1;
        case 10: return NearCopies(g) - 1;  // at least: more when the lost ones hold different chunks
        default: return ParityDisks(g);
    }
}

std::string MdLayoutText(const MdGeometry& g) {
    if (g.level == 10) return "near=" + std::to_string(NearCopies(g));
    if (g.level != 5 && g.level != 6) return {};
    // In the order of the layout constants, which index it directly. The RAID6 forms reuse it less
    // their base, so 18 reads "left-symmetric-6".
    static const char* names[] = {"left-asymmetric", "right-asymmetric", "left-symmetric", "right-symmetric",
                                  "parity-first", "parity-last"};
    if (g.layout <= kParityN) return names[g.layout];
    if (g.layout >= kRaid6Raid5Base && g.layout <= kRaid6Raid5Base + kParity0)
        return std::string(names[g.layout - kRaid6Raid5Base]) + "-6";
    return "layout " + std::to_string(g.layout);
}

// For the striped and parity levels only; a mirror or RAID10 would be placed as if it were RAID5.
// RAID5 left-symmetric, 4 members, 128-sector chunks, sector 1000: chunk 7, 104 sectors in, so 24
// remain in the run. That is stripe 2, member sector 360, data index 1, which lands on member 3
// with parity on 1.
MdPlace MdLocate(const MdGeometry& g, uint64_t sector) {
    MdPlace place;
    const uint64_t chunk = sector / g.chunkSectors;
    const uint64_t within = sector % g.chunkSectors;
    place.run = g.chunkSectors - within;
    const uint32_t dataDisks = g.disks - ParityDisks(g);
    place.stripe = chunk / dataDisks;
    place.memberSector = place.stripe * g.chunkSectors + within;
    uint32_t dd = uint32_t(chunk % dataDisks);
    if (g.level == 0) {
        place.device = dd;
    } else if (g.level == 6) {
        PlaceRaid6(g.layout, g.disks, place.stripe, dd, place.p, place.q);
        place.device = dd;
    } else {
        PlaceRaid5(ParityLayout(g), g.disks, place.stripe, dd, place.p);
        place.device = dd;
    }
    return place;
}

std::vector<MdCopy> MdCopies(const MdGeometry& g, uint64_t sector, uint64_t& run) {
    std::vector<MdCopy> copies;
    if (g.level == 1) {
        // A mirror has no chunk boundaries, so only the caller's own count limits the read.
        run = UINT64_MAX;
        for (uint32_t d = 0; d < g.disks; ++d) copies.push_back({d, sector});
        return copies;
    }
    // Near copies: chunk c's k copies take the k places from c*k on, row by row.
    const uint64_t chunk = sector / g.chunkSectors;
    const uint64_t within = sector % g.chunkSectors;
    run = g.chunkSectors - within;
    const uint32_t k = NearCopies(g);
    for (uint32_t j = 0; j < k; ++j) {
        // With 3 members and 2 copies, chunk 1 takes places 2 and 3: member 2 in row 0 and member
        // 0 in row 1.
        const uint64_t place = chunk * k + j;
        copies.push_back({uint32_t(place % g.disks), place / g.disks * g.chunkSectors + within});
    }
    return copies;
}

// Expects a RAID6 place, with both P and Q set. With 5 members, P on 1 and Q on 2, members 3, 4
// and 0 get slots 0, 1 and 2. Asking for P or Q themselves returns the number of data members,
// which is no valid slot.
uint32_t MdSyndromeSlot(const MdGeometry& g, const MdPlace& place, uint32_t device) {
    // md counts the syndrome's data from the member after Q, round the stripe.
    const uint32_t d0 = uint32_t(place.q) == g.disks - 1 ? 0 : uint32_t(place.q) + 1;
    uint32_t slot = 0;
    for (uint32_t i = 0, d = d0; i < g.disks; ++i, d = (d + 1) % g.disks) {
        if (int32_t(d) == place.p || int32_t(d) == place.q) continue;
        if (d == device) return slot;
        ++slot;
    }
    return slot;
}

}  // namespace corvanta
