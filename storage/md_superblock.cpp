/*
 * Finds and decodes the md superblock of a member drive. FindMdSuperblock reads 4 KiB at the place
 * of each minor version and hands it to DecodeMdSuperblock, which fills in the record only after
 * the length, magic, version, table size, checksum and recorded sector have passed. The finder
 * then holds the record against the drive's length and adds its bad-block log. No state is kept
 * between calls.
 */
#include "storage/md_superblock.h"

#include <cstring>

#include "storage/bytes.h"

namespace corvanta {

namespace {
constexpr size_t kBlockBytes = 4096;
constexpr size_t kRolesAt = 256;
constexpr size_t kChecksumAt = 216;

bool Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}
}  // namespace

// Adds the header and role table as 32-bit words in a 64-bit sum, then folds the carries back into
// the low half. The device count is capped here because the block may come with a count that
// nobody has checked.
uint32_t MdSuperblockChecksum(std::span<const uint8_t> block) {
    const uint32_t maxDev = ReadLe32(block, 220);
    size_t size = kRolesAt + size_t(std::min(maxDev, kMdMaxDevices)) * 2;
    size = std::min(size, block.size());
    uint64_t sum = 0;
    size_t at = 0;
    for (; at + 4 <= size; at += 4)
        if (at != kChecksumAt) sum += ReadLe32(block, at);
    // An odd device count leaves half a word: 3 devices give 256 + 6 = 262 bytes, so the loop
    // stops at 260 and the last role is added as 16 bits.
    if (size - at == 2) sum += ReadLe16(block, at);
    return uint32_t((sum & 0xffffffff) + (sum >> 32));
}

std::optional<MdSuperblock> DecodeMdSuperblock(std::span<const uint8_t> block, uint64_t at, std::string* why) {
    if (block.size() < kBlockBytes) return Fail(why, "the superblock is cut short"), std::nullopt;
    if (ReadLe32(block, 0) != kMdMagic) return Fail(why, "no md superblock"), std::nullopt;
    if (ReadLe32(block, 4) != 1)
        return Fail(why, "md superblock of major version " + std::to_string(ReadLe32(block, 4))), std::nullopt;
    MdSuperblock sb;
    const uint32_t maxDev = ReadLe32(block, 220);
    // Must come before the checksum, which caps the count silently, and before the role loop: at
    // the limit of 1920 the last role is read at 256 + 2 * 1919 = 4094, the block's last two
    // bytes.
    if (maxDev > kMdMaxDevices)
        return Fail(why, "md superblock lists " + std::to_string(maxDev) + " devices, more than fit"), std::nullopt;
    if (MdSuperblockChecksum(block) != ReadLe32(block, kChecksumAt))
        return Fail(why, "md superblock checksum does not match"), std::nullopt;
    sb.superOffset = ReadLe64(block, 144);
    // Refuses an intact superblock met at another sector than the one it was written for, such as
    // one carried along inside a copied image.
    if (sb.superOffset != at)
        return Fail(why, "md superblock says it lies at sector " + std::to_string(sb.superOffset) + ", not " +
                             std::to_string(at)),
               std::nullopt;
    sb.featureMap = ReadLe32(block, 8);
    std::memcpy(sb.setUuid.data(), block.data() + 16, 16);
    const char* name = reinterpret_cast<const char*>(block.data() + 32);
    sb.setName.assign(name, strnlen(name, 32));
    sb.level = int32_t(ReadLe32(block, 72));
    sb.layout = ReadLe32(block, 76);
    sb.size = ReadLe64(block, 80);
    sb.chunkSectors = ReadLe32(block, 88);
    sb.raidDisks = ReadLe32(block, 92);
    sb.reshapePosition = ReadLe64(block, 104);
    sb.dataOffset = ReadLe64(block, 128);
    sb.dataSize = ReadLe64(block, 136);
    sb.recoveryOffset = ReadLe64(block, 152);
    sb.devNumber = ReadLe32(block, 160);
    std::memcpy(sb.deviceUuid.data(), block.data() + 168, 16);
    sb.events = ReadLe64(block, 200);
    sb.badBlockShift = block[185];
    sb.badBlockLogSectors = ReadLe16(block, 186);
    sb.badBlockLogOffset = int32_t(ReadLe32(block, 188));
    sb.roles.resize(maxDev);
    for (uint32_t i = 0; i < maxDev; ++i) sb.roles[i] = ReadLe16(block, kRolesAt + 2 * size_t(i));
    if (sb.dataOffset >= kSectorLimit || sb.dataSize >= kSectorLimit || sb.size >= kSectorLimit)
        return Fail(why, "md superblock gives data beyond any drive"), std::nullopt;
    return sb;
}

std::vector<std::pair<uint64_t, uint64_t>> DecodeMdBadBlocks(std::span<const uint8_t> log, uint8_t shift) {
    std::vector<std::pair<uint64_t, uint64_t>> bad;
    if (shift > 16) return bad;  // md's unit is at most a few sectors; beyond that, no log
    for (size_t at = 0; at + 8 <= log.size(); at += 8) {
        const uint64_t entry = ReadLe64(log, at);
        if (entry == ~uint64_t(0)) break;
        // With shift 3, an entry holding sector 100 and count 8 gives sector 800 and 64 sectors.
        const uint64_t count = (entry & 0x3ff) << shift, sector = (entry >> 10) << shift;
        if (count && sector < kSectorLimit) bad.emplace_back(sector, std::min(count, kSectorLimit - sector));
    }
    return bad;
}

uint64_t MdSuperblockSector(int minor, uint64_t sectors) {
    if (minor == 1) return 0;
    if (minor == 2) return 8;
    // Sixteen sectors back from the end, rounded down to a multiple of 8: 1003 sectors give 987,
    // then 984. Below 16 the subtraction would wrap, so 0 is returned.
    return sectors < 16 ? 0 : (sectors - 16) & ~uint64_t(7);
}

std::optional<MdSuperblock> FindMdSuperblock(Drive& drive) {
    uint64_t bytes = 0;
    if (!drive.Length(bytes)) return std::nullopt;
    const uint64_t sectors = bytes / kSectorSize;
    if (sectors < 16) return std::nullopt;
    std::vector<uint8_t> block(kBlockBytes);
    std::optional<MdSuperblock> outside;  // one whose data lies past the drive, if no other is found
    for (int minor : {2, 1, 0}) {
        const uint64_t at = MdSuperblockSector(minor, sectors);
        if (at + kBlockBytes / kSectorSize > sectors) continue;
        if (drive.ReadAt(at * kSectorSize, block).bytes != block.size()) continue;
        auto sb = DecodeMdSuperblock(block, at, nullptr);
        if (!sb) continue;
        sb->minor = minor;
        // The data it names must lie on this drive.
        if (sb->dataOffset > sectors || sb->dataSize > sectors - sb->dataOffset) {
            // Kept as a fallback: a minor version tried later whose data fits is still preferred,
            // and the first misfit is returned when none does.
            sb->problem = "its data (" + std::to_string(sb->dataSize) + " sectors from sector " +
                          std::to_string(sb->dataOffset) + ") lies past the drive's end (" + std::to_string(sectors) +
                          " sectors): a superblock of a larger drive, or an image cut short";
            if (!outside) outside = std::move(sb);
            continue;
        }
        // Its bad-block log, where it fits on the drive; a log that cannot be read
        // leaves the member read as it is.
        if ((sb->featureMap & kMdFeatureBadBlocks) && sb->badBlockLogSectors > 0 && sb->badBlockLogSectors <= 64) {
            // The offset is signed because a log may lie before its superblock: at sector 984 an
            // offset of -8 gives 976. A negative sum must be refused before the cast to unsigned.
            const int64_t logAt = int64_t(at) + sb->badBlockLogOffset;
            if (logAt >= 0 && uint64_t(logAt) + sb->badBlockLogSectors <= sectors) {
                std::vector<uint8_t> log(size_t(sb->badBlockLogSectors) * kSectorSize);
                if (drive.ReadAt(uint64_t(logAt) * kSectorSize, log).bytes == log.size())
                    sb->badBlocks = DecodeMdBadBlocks(log, sb->badBlockShift);
            }
        }
        return sb;
    }
    return outside;
}

std::string MdUuidText(const std::array<uint8_t, 16>& uuid) {
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < 16; ++i) {
        if (i > 0 && i % 4 == 0) text += ':';
        text += hex[uuid[i] >> 4];
        text += hex[uuid[i] & 15];
    }
    return text;
}

std::string MdLevelText(int32_t level) {
    if (level == -1) return "linear";
    if (level == -4) return "multipath";
    return "RAID" + std::to_string(level);
}

}  // namespace corvanta
