#include "vhd/vhd_image.h"

#include <cstring>

#include "partitions/table_walk.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"

namespace corvanta {

bool ReadVhdStructures(Drive* drive, const ImageMap& map, VhdFooter& footer, VhdDynamicHeader& header,
                       std::array<uint8_t, 512>* rawFooter) {
    std::array<uint8_t, 512 * 3> raw{};
    if (map.Read(drive, 0, 3, raw.data()) != 0) return false;
    DecodeVhdFooter(std::span<const uint8_t, 512>(raw.data(), 512), footer);
    DecodeVhdDynamicHeader(std::span<const uint8_t, 1024>(raw.data() + 512, 1024), header);
    if (rawFooter) std::memcpy(rawFooter->data(), raw.data(), 512);
    return true;
}

int ReadBlockTable(Drive* drive, const ImageMap& map, const VhdDynamicHeader& header, std::vector<uint32_t>& table) {
    table.clear();
    if (header.maxTableEntries > kMaxTableEntries || header.tableOffset % 512 != 0) return 2;
    uint64_t bytes = uint64_t(header.maxTableEntries) * 4;
    uint64_t sectors = (bytes + 511) / 512;
    std::vector<uint8_t> raw(size_t(sectors) * 512);
    if (map.Read(drive, header.tableOffset / 512, sectors, raw.data()) != 0) return 2;
    table.resize(header.maxTableEntries);
    for (size_t i = 0; i < table.size(); ++i) table[i] = ReadBe32(raw, 4 * i);
    return 0;
}

bool LoadDynamicVhd(Drive* drive, const ImageMap& map, VhdLocation& out) {
    std::array<uint8_t, 512> rawFooter{};
    if (!ReadVhdStructures(drive, map, out.footer, out.header, &rawFooter)) return false;
    // Checked before the table is read, so a hostile header sizes nothing.
    if (!FooterLooksValid(rawFooter, out.footer) || !HeaderLooksValid(out.header)) return false;
    if (ReadBlockTable(drive, map, out.header, out.table) != 0) return false;
    bool anyAllocated = false;
    for (uint32_t e : out.table) anyAllocated |= e != kUnallocatedBlock;
    if (!anyAllocated) return false;
    out.map = map;
    return true;
}

bool ValidateDynamicVhd(Drive* drive, const ImageMap& map) {
    VhdLocation scratch;
    return LoadDynamicVhd(drive, map, scratch);
}

namespace {

// Image sector holding virtual sector v, when this image's table allocates its block.
std::optional<uint64_t> ImageSectorOf(const VhdLocation& image, uint64_t v) {
    uint64_t perBlock = SectorsPerBlock(image.header);
    if (perBlock == 0) return std::nullopt;
    uint64_t block = v / perBlock;
    if (block >= image.table.size() || image.table[size_t(block)] == kUnallocatedBlock) return std::nullopt;
    return uint64_t(image.table[size_t(block)]) + BitmapSectors(image.header) + v % perBlock;
}

}  // namespace

uint64_t DriveSectorOf(const VhdLocation& image, uint64_t v) {
    uint64_t start = 0, drive = 0;
    image.map.Map(0, start);
    auto at = ImageSectorOf(image, v);
    if (!at || !image.map.Map(*at, drive)) return start;
    return drive;
}

bool HoldsSector(Drive* drive, const VhdChain& chain, size_t level, uint64_t v) {
    const VhdLocation& image = chain.images[level];
    if (!ImageSectorOf(image, v)) return false;
    if (image.footer.diskType == kDiskTypeDynamic) return true;
    // A differencing image holds the sector only when its bitmap bit is set
    // (bit 7 of byte 0 is the block's first sector).
    uint64_t perBlock = SectorsPerBlock(image.header);
    uint64_t r = v % perBlock;
    uint64_t blockStart = image.table[size_t(v / perBlock)];
    uint8_t bitmap[512];
    if (image.map.ReadSector(drive, blockStart + (r / 8) / 512, bitmap) != 0) return false;
    return (bitmap[(r / 8) % 512] >> (7 - r % 8)) & 1;
}

int ReadVhdSector(Drive* drive, const VhdChain& chain, uint64_t v, uint8_t* out) {
    for (size_t level = 0; level < chain.images.size(); ++level) {
        if (!HoldsSector(drive, chain, level, v)) continue;
        const VhdLocation& image = chain.images[level];
        if (image.map.ReadSector(drive, *ImageSectorOf(image, v), out) == 0) return 0;
        std::memset(out, 0, 512);
        return 2;
    }
    std::memset(out, 0, 512);  // no image of the chain holds it
    return 0;
}

VhdChain BuildVhdChain(Drive* drive, VhdLocation image, const ParentLookup& lookup, int maxSteps) {
    VhdChain chain;
    chain.images.push_back(std::move(image));
    for (int step = 0; step < maxSteps; ++step) {
        const VhdLocation& child = chain.images.back();
        if (child.footer.diskType != kDiskTypeDifferencing || !lookup) break;
        ImageMap parentMap;
        if (!lookup(child.header.parentUniqueId, parentMap)) break;
        VhdLocation parent;
        if (!LoadDynamicVhd(drive, parentMap, parent)) break;
        chain.images.push_back(std::move(parent));
    }
    return chain;
}

int ReadVhdPartitions(Drive* drive, const VhdChain& chain, VhdInfo& record) {
    record.partitionCount = 0;
    if (chain.images.empty() || chain.images[0].table.empty()) return -1;
    const VhdLocation& image = chain.images[0];
    auto read = [&](uint64_t v, uint8_t* buffer) {
        ReadVhdSector(drive, chain, v, buffer);  // an unreadable sector reads as zeros
        return 0;
    };
    int count = 0;
    auto sink = [&](const FoundPartition& p) {
        if (count >= kMaxVhdPartitions) return false;
        record.partitions[size_t(count)] =
            MakePartitionEntry(p, FormatDisplayName("Partition %03lld", count), 0, DriveSectorOf(image, p.firstSector));
        ++count;
        return count < kMaxVhdPartitions;
    };
    uint8_t sector0[512];
    read(0, sector0);
    if (DecodeMbrEntry(sector0, 0).type == 0xEE)
        WalkGpt(read, sink);
    else
        WalkMbr(sector0, read, sink);
    record.partitionCount = count;
    return 0;
}

}  // namespace corvanta
