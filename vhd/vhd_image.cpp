/*
 * Loads VHD images, follows them to their parents and reads virtual sectors and partitions through
 * the resulting chain. Loading checks the footer copy, header and block table in turn, and turns
 * to the footer at the image's end when the copy at the start is no good. A chain lists the child
 * first and its ancestors after it; a sector comes from the first image that holds it, and from
 * none it reads as zeros. The partition scan and the guest volume search both sit on top of that
 * chained read.
 */
#include "vhd/vhd_image.h"

#include <algorithm>
#include <cstring>

#include "lvm/guest_volume_group.h"
#include "partitions/table_walk.h"
#include "vhd/chain_drive.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"

namespace corvanta {

// Reads the footer copy in sector 0 and the header in sectors 1 and 2 with one request, and
// validates neither. A caller that wants to check the footer must ask for `rawFooter`, as the
// checksum cannot be verified from the struct alone.
bool ReadVhdStructures(Drive* drive, const ImageMap& map, VhdFooter& footer, VhdDynamicHeader& header,
                       std::array<uint8_t, 512>* rawFooter) {
    std::array<uint8_t, 512 * 3> raw{};
    if (map.Read(drive, 0, 3, raw.data()) != 0) return false;
    DecodeVhdFooter(std::span<const uint8_t, 512>(raw.data(), 512), footer);
    DecodeVhdDynamicHeader(std::span<const uint8_t, 1024>(raw.data() + 512, 1024), header);
    if (rawFooter) std::memcpy(rawFooter->data(), raw.data(), 512);
    return true;
}

int ReadBlockTable(Drive* drive, const ImageMap& map, const VhdDynamicHeader& header, std::vector<uint32_t>& table,
                   std::optional<uint64_t>* unreadableSector) {
    // Emptied first, so a failed call leaves no entries of another image behind. A bad header and
    // a failed read both return 2; only the failed read sets `unreadableSector`.
    table.clear();
    if (header.maxTableEntries > kMaxTableEntries || header.tableOffset % 512 != 0) return 2;
    uint64_t bytes = uint64_t(header.maxTableEntries) * 4;
    uint64_t sectors = (bytes + 511) / 512;
    std::vector<uint8_t> raw(size_t(sectors) * 512);
    if (map.Read(drive, header.tableOffset / 512, sectors, raw.data()) != 0) {
        if (unreadableSector) *unreadableSector = map.FirstUnreadable(drive, header.tableOffset / 512, sectors);
        return 2;
    }
    // The read was rounded up to whole sectors; the filler after the last entry is dropped here.
    table.resize(header.maxTableEntries);
    for (size_t i = 0; i < table.size(); ++i) table[i] = ReadBe32(raw, 4 * i);
    return 0;
}

// The sizes go where a VHD's footer would have them, so code that asks for the disk's size need
// not tell the two kinds apart. The table stays empty, and the `raw` flag makes sector lookups
// bypass it.
VhdLocation MakeRawLocation(const ImageMap& map, uint64_t bytes) {
    VhdLocation raw;
    raw.map = map;
    raw.raw = true;
    raw.footer.currentSize = raw.footer.originalSize = bytes;
    raw.header.blockSize = 2u << 20;
    return raw;
}

// A raw disk has no footer and thus no unique id to point to, so its child names it by parent name
// alone.
bool HasRawParent(const VhdLocation& child) {
    return child.footer.diskType == kDiskTypeDifferencing && !child.header.parentName.empty() &&
           std::all_of(child.header.parentUniqueId.begin(), child.header.parentUniqueId.end(),
                       [](uint8_t b) { return b == 0; });
}

namespace {

// The footer at the image's end: right after its last allocated block (where the
// host writes it in a file), or in the last sector of its volume or file (where the
// host writes it on a block device).
bool ReadEndFooter(Drive* drive, const ImageMap& map, const VhdDynamicHeader& header, const std::vector<uint32_t>& table,
                   uint64_t placeSectors, bool acceptPoison, VhdFooter& out) {
    const BlockLayout layout(header);
    // Table order need not follow image order, so the highest block end counts. With 2 MiB blocks
    // a block takes 4097 sectors; if the highest entry is 100, the footer is looked for at sector
    // 4197.
    uint64_t endOfData = 0;
    for (uint32_t e : table)
        if (e != kUnallocatedBlock) endOfData = std::max(endOfData, uint64_t(e) + layout.BlockSectors());
    std::vector<uint64_t> places;
    // With nothing allocated there is no last block to go by, and only the place's last sector
    // remains.
    if (endOfData) places.push_back(endOfData);
    if (placeSectors > 3) places.push_back(placeSectors - 1);
    // The first valid footer wins, and an unreadable sector just moves on to the next place. `out`
    // is overwritten by each attempt, so after false it may hold a rejected footer.
    for (uint64_t at : places) {
        std::array<uint8_t, 512> raw{};
        if (map.ReadSector(drive, at, raw.data()) != 0) continue;
        DecodeVhdFooter(raw, out);
        if (FooterLooksValid(raw, out, acceptPoison)) return true;
    }
    return false;
}

}  // namespace

VhdLoadResult LoadVhdImage(Drive* drive, const ImageMap& map, VhdLocation& out, bool acceptEmptyTable,
                           bool acceptPoison, uint64_t placeSectors) {
    // Finds the exact failing sector for the report. When the sectors turn out readable after all,
    // the result is the default one, which names no structure.
    auto unreadable = [&](uint64_t logical, uint64_t count, const char* structure) {
        auto sector = map.FirstUnreadable(drive, logical, count);
        return sector ? VhdLoadResult{VhdLoad::kUnreadable, *sector, structure} : VhdLoadResult{};
    };
    std::array<uint8_t, 512> rawFooter{};
    const bool copyRead = map.ReadSector(drive, 0, rawFooter.data()) == 0;
    if (copyRead) DecodeVhdFooter(rawFooter, out.footer);
    // A footer that is unreadable or malformed is not fatal yet: finding the one at the end needs
    // the header and table, so those are read first.
    out.footerFromEnd = !copyRead || !FooterLooksValid(rawFooter, out.footer, acceptPoison);
    out.footerCopyUnreadable = copyRead ? std::nullopt : map.FirstUnreadable(drive, 0, 1);
    // Without a good copy, only a volume or file (whose end is known) is looked at further.
    if (out.footerFromEnd && placeSectors == 0) return copyRead ? VhdLoadResult{} : unreadable(0, 1, "footer copy");
    std::array<uint8_t, 1024> rawHeader{};
    if (map.Read(drive, 1, 2, rawHeader.data()) != 0) return unreadable(1, 2, "dynamic header");
    DecodeVhdDynamicHeader(rawHeader, out.header);
    // Checked before the table is read, so a hostile header sizes nothing.
    if (!HeaderLooksValid(out.header)) return copyRead ? VhdLoadResult{} : unreadable(0, 1, "footer copy");
    std::optional<uint64_t> tableSector;
    if (ReadBlockTable(drive, map, out.header, out.table, &tableSector) != 0)
        return tableSector ? VhdLoadResult{VhdLoad::kUnreadable, *tableSector, "block table"} : VhdLoadResult{};
    // When both footers fail, the two causes are kept apart: an unreadable copy is reported by its
    // sector, while a readable but malformed one sets `footersDamaged`.
    if (out.footerFromEnd && !ReadEndFooter(drive, map, out.header, out.table, placeSectors, acceptPoison, out.footer)) {
        if (!copyRead) return unreadable(0, 1, "footer copy");
        VhdLoadResult none;
        none.footersDamaged = true;
        return none;
    }
    bool anyAllocated = false;
    for (uint32_t e : out.table) anyAllocated |= e != kUnallocatedBlock;
    if (!anyAllocated && !acceptEmptyTable) return {};
    // Set only on success. The footer, header and table in `out` may already be filled when
    // loading fails, so callers must go by the outcome.
    out.map = map;
    return {VhdLoad::kLoaded};
}

// An image with no block allocated is accepted here, whereas ValidateDynamicVhd refuses it. Both
// take differencing images too.
bool LoadDynamicVhd(Drive* drive, const ImageMap& map, VhdLocation& out) {
    return LoadVhdImage(drive, map, out, true).outcome == VhdLoad::kLoaded;
}

bool ValidateDynamicVhd(Drive* drive, const ImageMap& map) {
    VhdLocation scratch;
    return LoadVhdImage(drive, map, scratch, false).outcome == VhdLoad::kLoaded;
}

namespace {

// Image sector holding virtual sector v, when this image's table allocates its block.
std::optional<uint64_t> ImageSectorOf(const VhdLocation& image, uint64_t v) {
    // In a raw disk virtual and image sectors are the same, up to its length.
    if (image.raw) return v < image.RawSectors() ? std::optional<uint64_t>(v) : std::nullopt;
    const BlockLayout layout(image.header);
    if (layout.sectorsPerBlock == 0) return std::nullopt;
    uint64_t block = layout.BlockOf(v);
    if (block >= image.table.size() || image.table[size_t(block)] == kUnallocatedBlock) return std::nullopt;
    // With 2 MiB blocks, virtual sector 5000 is sector 904 of block 1. If that block's entry is
    // 100, it lies at 100 + 1 bitmap sector + 904 = 1005.
    return layout.DataSector(image.table[size_t(block)], layout.OffsetInBlock(v));
}

}  // namespace

// A sector without a place of its own, in an unallocated block or outside the map, yields the
// image's first drive sector instead of an error.
uint64_t DriveSectorOf(const VhdLocation& image, uint64_t v) {
    uint64_t start = 0, drive = 0;
    image.map.Map(0, start);
    auto at = ImageSectorOf(image, v);
    if (!at || !image.map.Map(*at, drive)) return start;
    return drive;
}

BlockBitmap ReadBlockBitmap(Drive* drive, const VhdLocation& image, uint64_t block) {
    BlockBitmap bitmap;
    const BlockLayout layout(image.header);
    bitmap.bits.assign(size_t(layout.bitmapSectors) * 512, 0);
    if (block >= image.table.size() || image.table[size_t(block)] == kUnallocatedBlock) return bitmap;
    const uint32_t entry = image.table[size_t(block)];
    image.map.Map(entry, bitmap.bitmapSector);
    if (image.map.Read(drive, entry, layout.bitmapSectors, bitmap.bits.data()) == 0) return bitmap;
    // The bitmap is rebuilt from the data: readable sectors that are not blank count as held. A
    // sector the guest wrote as zeros looks the same as one never written, hence `certain` is
    // false.
    bitmap.certain = false;
    // The failed read may have filled part of the buffer, and SetHeld only adds bits.
    std::fill(bitmap.bits.begin(), bitmap.bits.end(), 0);
    uint8_t sector[512];
    for (uint64_t r = 0; r < layout.sectorsPerBlock; ++r) {
        if (image.map.ReadSector(drive, layout.DataSector(entry, r), sector) != 0) continue;
        if (std::all_of(sector, sector + 512, [](uint8_t b) { return b == 0; })) continue;
        BlockLayout::SetHeld(bitmap.bits, r);
    }
    return bitmap;
}

bool HoldsSector(Drive* drive, const VhdChain& chain, size_t level, uint64_t v) {
    const VhdLocation& image = chain.images[level];
    if (!ImageSectorOf(image, v)) return false;
    // A dynamic disk has no parent to defer to, so an allocated block answers for all its sectors
    // without a look at the bitmap.
    if (image.raw || image.footer.diskType == kDiskTypeDynamic) return true;
    // A differencing image holds the sector only when its bitmap bit is set.
    const BlockLayout layout(image.header);
    uint64_t r = layout.OffsetInBlock(v);
    uint64_t entry = image.table[size_t(layout.BlockOf(v))];
    uint8_t bitmap[512];
    // One bitmap sector covers 4096 data sectors, so larger blocks need the right one picked: in a
    // 4 MiB block, sector 5000 is bit 904 of the second bitmap sector.
    if (image.map.ReadSector(drive, entry + (r / 8) / 512, bitmap) == 0)
        return BlockLayout::Held(bitmap, r % 4096);
    // An unreadable bitmap: the image's own data wins where it is readable and not blank.
    uint8_t data[512];
    if (image.map.ReadSector(drive, *ImageSectorOf(image, v), data) != 0) return false;
    return !std::all_of(data, data + 512, [](uint8_t b) { return b == 0; });
}

// Level 0 is the child. Once an image holds the sector the search ends, even if reading it fails:
// zeros and 2 are returned, since an ancestor's version would be outdated data passed off as
// current.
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

// The result has at most `maxSteps` + 1 images, which also ends a loop of images naming each other
// as parents. A parent that cannot be found ends the chain without an error; its last image is
// then still a differencing one.
VhdChain BuildVhdChain(Drive* drive, VhdLocation image, const ParentLookup& lookup, int maxSteps) {
    VhdChain chain;
    chain.images.push_back(std::move(image));
    for (int step = 0; step < maxSteps; ++step) {
        const VhdLocation& child = chain.images.back();
        if (child.raw || child.footer.diskType != kDiskTypeDifferencing || !lookup) break;
        // Loaded into a separate object because `child` refers into `chain.images`, and adding to
        // that vector may move its elements.
        VhdLocation parent;
        if (!lookup(child, parent)) break;
        chain.images.push_back(std::move(parent));
    }
    return chain;
}

int ReadVhdPartitions(Drive* drive, const VhdChain& chain, VhdInfo& record) {
    record.partitionCount = 0;
    if (chain.images.empty() || (!chain.images[0].raw && chain.images[0].table.empty())) return -1;
    const VhdLocation& image = chain.images[0];
    auto read = [&](uint64_t v, uint8_t* buffer) {
        ReadVhdSector(drive, chain, v, buffer);  // an unreadable sector reads as zeros
        return 0;
    };
    const uint64_t diskSectors = image.footer.currentSize / 512;
    int count = 0;
    // Returning false tells the walker that no more partitions are wanted, so a table with too
    // many entries cannot overrun the record's array.
    auto sink = [&](const FoundPartition& p) {
        if (count >= kMaxVhdPartitions) return false;
        PartitionEntry& entry = record.partitions[size_t(count)];
        entry = MakePartitionEntry(p, FormatDisplayName("Partition %03lld", count), 0, DriveSectorOf(image, p.firstSector));
        entry.startInDisk = p.firstSector;
        // Shown as far as the virtual disk reaches; the page says what the table said.
        uint64_t room = diskSectors - std::min(diskSectors, p.firstSector);
        if (p.sectorCount > room) {
            entry.statedSectorCount = p.sectorCount;
            entry.sectorCount = room;
        }
        ++count;
        return count < kMaxVhdPartitions;
    };
    uint8_t sector0[512];
    read(0, sector0);
    // The guest's own LVM on a partition or on the whole disk: its logical volumes.
    auto guestVolumes = [&](uint64_t first, uint64_t sectors, std::vector<GuestVolumeInfo>& volumes,
                            std::string& problem) {
        // Cleared before the size test, so a range too small to search does not keep results from
        // an earlier scan.
        volumes.clear();
        problem.clear();
        if (sectors < 8) return;
        // Presents the range as a drive of its own, so the LVM reader sees the guest's merged data
        // from sector 0 rather than one image's blocks.
        ChainDrive pv(drive, chain, first, sectors);
        GuestVolumeGroup group = ReadGuestVolumeGroup(&pv, sectors - 1);
        problem = group.error;
        for (GuestLogicalVolume& lv : group.volumes)
            volumes.push_back({std::move(lv.group), std::move(lv.name), lv.sectors, std::move(lv.map), std::move(lv.problem)});
    };
    // A partition table has the boot signature; any other first sector (random
    // bytes, a file system's own) holds no partitions.
    const uint16_t signature = uint16_t(sector0[510] | sector0[511] << 8);
    // Bytes 0x55, 0xAA give 0xAA55 here; the swapped order is accepted as well. Without either,
    // the whole disk is searched as one physical volume.
    if (signature != 0xAA55 && signature != 0x55AA) {
        record.partitionCount = 0;
        guestVolumes(0, diskSectors, record.diskVolumes, record.diskVolumeProblem);
        return 0;
    }
    // Type 0xEE in the first entry marks a protective MBR, so the real partitions are in the GPT.
    if (DecodeMbrEntry(sector0, 0).type == 0xEE)
        WalkGpt(read, sink);
    else
        WalkMbr(sector0, read, sink);
    record.partitionCount = count;
    // Runs after the walk, when the lengths have been cut to the disk, so the LVM search stays
    // within it too.
    for (int p = 0; p < count; ++p) {
        PartitionEntry& entry = record.partitions[size_t(p)];
        guestVolumes(entry.startInDisk, entry.sectorCount, entry.volumes, entry.volumeProblem);
    }
    return 0;
}

}  // namespace corvanta
