/*
 * Builds the member images of an md array from one plain image. ChunkPlaces says where each chunk
 * goes, using ParityTable for RAID5 and RAID6; MdMemberImages sizes the members by it, copies the
 * chunks, works out the parity and has WriteSuperblock finish each member. SetMdEvents and
 * AddMdBadBlock later alter a finished member in place. Whatever changes a superblock has to store
 * its checksum again afterwards, as the last step.
 */
#include "testkit/md_members.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "testkit/tools.h"

namespace corvanta::testkit {

namespace {
constexpr uint64_t kSector = 512;
constexpr uint64_t kDataOffsetV12 = 2048;  // sectors: 1 MiB, clear of the superblock

// Stores the low `width` bytes of v in little-endian order; higher bits are dropped, and b must
// already reach past the field.
void Le(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Checksum(const std::vector<uint8_t>& b, size_t at, uint32_t maxDev) {
    uint64_t sum = 0;
    // The sum covers the fixed 256 bytes and a 2-byte role for each device. With 3 devices that is
    // 262 bytes: 65 words and one half-word, which the line behind the loop adds.
    const size_t size = 256 + 2 * size_t(maxDev);
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        // The checksum's own field counts as zero, so the result does not depend on what was
        // stored there before.
        if (i == 216) continue;
        uint32_t v;
        std::memcpy(&v, b.data() + at + i, 4);
        sum += v;
    }
    if (size - i == 2) sum += uint16_t(b[at + i] | (b[at + i + 1] << 8));
    return uint32_t((sum & 0xffffffff) + (sum >> 32));
}

// Multiplies in GF(2^8) by shifting and adding, where adding is XOR. A bit shifted out at the top
// is folded back with 0x1d, so 0x80 times 2 gives 0x1d.
uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        const bool carry = a & 0x80;
        a = uint8_t(a << 1);
        if (carry) a ^= 0x1d;
        b >>= 1;
    }
    return p;
}

// One row of a stripe table per stripe, in turn: what each member holds there, 'P',
// 'Q', or the index of the stripe's data chunk. From md(4) and the kernel's layout
// pictures for four members.
const std::vector<std::string>& ParityTable(int32_t level, uint32_t layout) {
    layout %= 4;  // other layouts are written as one of these: their superblock is what counts
    static const std::vector<std::string> raid5[] = {
        {"012P", "01P2", "0P12", "P012"},  // left-asymmetric
        {"P012", "0P12", "01P2", "012P"},  // right-asymmetric
        {"012P", "12P0", "2P01", "P012"},  // left-symmetric
        {"P012", "2P01", "12P0", "012P"},  // right-symmetric
    };
    static const std::vector<std::string> raid6LeftSymmetric = {"Q01P", "01PQ", "1PQ0", "PQ01"};
    if (level == 6) {
        if (layout != 2) throw std::runtime_error("test tables hold RAID6 left-symmetric only");
        return raid6LeftSymmetric;
    }
    return raid5[layout];
}

struct Place {
    uint32_t device;
    uint64_t row;
};

// Where each copy of image chunk c goes.
std::vector<Place> ChunkPlaces(const MdSpec& s, uint64_t c) {
    // Chunks go round the members in turn: over 4 disks, chunk 5 lands on device 1 in row 1.
    if (s.level == 0) return {{uint32_t(c % s.disks), c / s.disks}};
    if (s.level == 10 || s.level < 0) {
        // near=2 over 4 members: "0 0 1 1" per row; over 3 members: "0 0 1" then "1 2 2".
        std::vector<Place> out;
        if (s.level < 0) return {{uint32_t(c % s.disks), c / s.disks}};
        if (s.disks == 4) {
            // Two chunks share a row, each on a neighbouring pair: chunk 3 goes to devices 2 and 3
            // in row 1.
            for (uint32_t d = 0; d < 2; ++d) out.push_back({uint32_t((c % 2) * 2 + d), c / 2});
        } else {
            static const char* rows[] = {"001", "122"};
            // Three chunks with two copies each fill two rows. Chunk 4 has period 1 and t 1, so
            // its copies land on device 2 in row 2 and device 0 in row 3. The row strings are
            // three members wide.
            const uint64_t period = c / 3, t = c % 3;
            for (uint64_t r = 0; r < 2; ++r)
                for (uint32_t d = 0; d < 3; ++d)
                    if (uint64_t(rows[r][d] - '0') == t) out.push_back({d, period * 2 + r});
        }
        return out;
    }
    const auto& table = ParityTable(s.level, s.layout);
    // For RAID5 left-symmetric over 4 disks there are 3 data chunks to a stripe. Chunk 7 is index
    // 1 of stripe 2, whose row "2P01" puts it on device 3. The tables are four members wide, so
    // disks must not exceed that.
    const uint32_t data = s.disks - (s.level == 6 ? 2 : 1);
    const uint64_t stripe = c / data, index = c % data;
    const std::string& row = table[stripe % table.size()];
    for (uint32_t d = 0; d < s.disks; ++d)
        if (row[d] == char('0' + index)) return {{d, stripe}};
    throw std::runtime_error("chunk not in table");
}

size_t SuperblockAt(const MdSpec& s, uint64_t memberSectors) {
    if (s.minor == 1) return 0;
    if (s.minor == 2) return 8 * kSector;
    // Metadata 1.0 sits at least 16 sectors before the end, rounded down to 8 sectors: a member of
    // 1003 sectors has it at 984.
    return size_t(((memberSectors - 16) & ~uint64_t(7)) * kSector);
}

void WriteSuperblock(const MdSpec& s, std::vector<uint8_t>& m, uint32_t role, uint64_t dataOffset, uint64_t used) {
    const size_t at = SuperblockAt(s, m.size() / kSector);
    std::vector<uint8_t> b(4096, 0);
    Le(b, 0, 0xa92b4efc, 4);
    Le(b, 4, 1, 4);
    Le(b, 8, s.featureMap, 4);
    if (s.featureMap & 4) Le(b, 104, 4096, 8);  // a reshape's position
    for (int i = 0; i < 16; ++i) b[16 + size_t(i)] = uint8_t(0xc0 + i);
    std::memcpy(b.data() + 32, "corvanta:0", 10);
    Le(b, 64, 1700000000, 8);
    Le(b, 72, uint32_t(s.level), 4);
    Le(b, 76, s.layout, 4);
    Le(b, 80, used, 8);
    Le(b, 88, s.level == 1 ? 0 : s.chunkSectors, 4);
    Le(b, 92, s.disks, 4);
    Le(b, 128, dataOffset, 8);
    Le(b, 136, used, 8);
    Le(b, 144, at / kSector, 8);
    Le(b, 160, role, 4);
    for (int i = 0; i < 16; ++i) b[168 + size_t(i)] = uint8_t(role * 16 + i);
    Le(b, 192, 1700000100, 8);
    Le(b, 200, s.events, 8);
    Le(b, 208, ~uint64_t(0), 8);  // in sync
    Le(b, 220, s.disks, 4);
    // The role table gives device r the role r, matching the order in which MdMemberImages returns
    // the members.
    for (uint32_t r = 0; r < s.disks; ++r) Le(b, 256 + 2 * r, r, 2);
    std::memcpy(m.data() + at, b.data(), b.size());
    // Summed over the copy in the member, once the other fields are in place.
    Le(m, at + 216, Checksum(m, at, s.disks), 4);
}
}  // namespace

std::vector<std::vector<uint8_t>> MdMemberImages(const MdSpec& s, const std::vector<uint8_t>& image) {
    const uint64_t chunkBytes = s.chunkSectors * kSector;
    uint64_t used = 0;  // member data sectors
    if (s.level == 1) {
        used = image.size() / kSector;
    } else {
        const uint64_t chunks = image.size() / chunkBytes;
        uint64_t rows = 0;
        // The row count is the highest row that a chunk reaches, so the same loop serves each
        // striped layout, mirrored copies included.
        for (uint64_t c = 0; c < chunks; ++c)
            for (const Place& p : ChunkPlaces(s, c)) rows = std::max(rows, p.row + 1);
        used = rows * s.chunkSectors;
    }
    // Data starts clear of the superblock for 1.1 and 1.2. For 1.0 it starts at 0, and the 16
    // sectors added to the total put the superblock right behind the data when `used` is a
    // multiple of 8.
    const uint64_t dataOffset = s.minor == 2 ? kDataOffsetV12 : s.minor == 1 ? 16 : 0;
    const uint64_t total = dataOffset + used + (s.minor == 0 ? 16 : 0);
    std::vector<std::vector<uint8_t>> members(s.disks, std::vector<uint8_t>(total * kSector, 0));
    auto at = [&](uint32_t d, uint64_t row) { return members[d].data() + (dataOffset + row * s.chunkSectors) * kSector; };
    if (s.level == 1) {
        for (auto& m : members) std::memcpy(m.data() + dataOffset * kSector, image.data(), image.size());
    } else {
        for (uint64_t c = 0; c < image.size() / chunkBytes; ++c)
            for (const Place& p : ChunkPlaces(s, c)) std::memcpy(at(p.device, p.row), image.data() + c * chunkBytes, chunkBytes);
    }
    if (s.level == 5 || s.level == 6) {
        const auto& table = ParityTable(s.level, s.layout);
        for (uint64_t stripe = 0; stripe * s.chunkSectors < used; ++stripe) {
            const std::string& row = table[stripe % table.size()];
            // The parity chunks are found in a pass of their own because they can stand after data
            // chunks in the row. They start out zeroed, so XOR can gather into them; q stays null
            // for RAID5.
            uint8_t *p = nullptr, *q = nullptr;
            for (uint32_t d = 0; d < s.disks; ++d) {
                if (row[d] == 'P') p = at(d, stripe);
                if (row[d] == 'Q') q = at(d, stripe);
            }
            // P: the data's XOR. Q (left-symmetric: data k has coefficient 2^k).
            for (uint32_t d = 0; d < s.disks; ++d) {
                if (row[d] == 'P' || row[d] == 'Q') continue;
                const uint32_t k = uint32_t(row[d] - '0');
                uint8_t coefficient = 1;
                // Raises 2 to the power k by repeated multiplication: data chunk 2 gets
                // coefficient 4.
                for (uint32_t i = 0; i < k; ++i) coefficient = GfMul(coefficient, 2);
                const uint8_t* data = at(d, stripe);
                for (uint64_t i = 0; i < chunkBytes; ++i) {
                    p[i] ^= data[i];
                    if (q) q[i] ^= GfMul(data[i], coefficient);
                }
            }
        }
    }
    for (uint32_t r = 0; r < s.disks; ++r) WriteSuperblock(s, members[r], r, dataOffset, used);
    return members;
}

void SetMdEvents(std::vector<uint8_t>& member, int minor, uint64_t events) {
    // Only `minor` matters here, since it decides where the superblock is; the device count for
    // the checksum is read from the member itself.
    MdSpec s;
    s.minor = minor;
    const size_t at = SuperblockAt(s, member.size() / kSector);
    Le(member, at + 200, events, 8);
    uint32_t maxDev;
    std::memcpy(&maxDev, member.data() + at + 220, 4);
    Le(member, at + 216, Checksum(member, at, maxDev), 4);
}

void AddMdBadBlock(std::vector<uint8_t>& member, uint64_t sector, uint32_t count) {
    const size_t at = 8 * kSector;
    // This replaces the whole feature map, so features set earlier are lost.
    Le(member, at + 8, 8, 4);      // feature: bad-block log
    member[at + 185] = 0;          // its unit: one sector
    Le(member, at + 186, 8, 2);    // 8 sectors long
    Le(member, at + 188, 8, 4);    // 8 sectors after the superblock
    const size_t log = at + 8 * kSector;
    // All ones marks an unused log entry, so the list ends after the one entry written next.
    std::memset(member.data() + log, 0xff, 8 * kSector);
    // The sector stands above the low 10 bits and the length within them, so count must stay below
    // 1024: sector 4096 with 8 sectors is stored as 4194312.
    Le(member, log, sector << 10 | count, 8);
    std::memset(member.data() + sector * kSector, 0x5a, count * kSector);
    uint32_t maxDev;
    std::memcpy(&maxDev, member.data() + at + 220, 4);
    Le(member, at + 216, Checksum(member, at, maxDev), 4);
}

std::string MdadmExamine(const std::string& path, const std::string& what) {
    std::string mdadm;
    // The environment variable wins over the fetched copy, and an empty value counts as unset. The
    // exit status is not looked at: a failed run still returns what it printed.
    if (const char* given = std::getenv("CORVANTA_MDADM"); given && *given) mdadm = given;
    else if (std::filesystem::exists(CORVANTA_MDADM_FETCHED)) mdadm = CORVANTA_MDADM_FETCHED;
    else return {};
    CommandResult r = RunCommand({mdadm, what, path});
    return r.out + r.err;
}

}  // namespace corvanta::testkit
