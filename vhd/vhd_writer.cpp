/*
 * Turns a VhdImageSpec into the bytes of a VHD image. VhdLayout first derives the offsets from the
 * spec, and EncodeVhdPrologue then fills in what precedes the first block at those offsets.
 * VhdBuilder gathers written sectors into blocks held in memory, and Build joins prologue, blocks
 * and closing footer. The layout, the prologue and Build each call MakeVhdFooter on the spec, so
 * all three must be given the same spec to agree.
 */
#include "vhd/vhd_writer.h"

#include "storage/disk_geometry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "storage/bytes.h"
#include "vhd/vhd_batmap.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
constexpr uint64_t kLocatorBytes = 512;
constexpr int64_t kVhdEpoch = 946684800;  // 2000-01-01 00:00:00 UTC in Unix time

// Exact multiples stay as they are: 4096 to 512 gives 4096, 4100 gives 4608. `to` must not be
// zero.
uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

std::u16string Utf16(const std::string& text) {
    // File names we write are ASCII; anything else is replaced rather than mis-encoded.
    std::u16string out;
    // Works per byte, so a character stored as two UTF-8 bytes becomes two underscores.
    for (unsigned char c : text) out += c < 0x80 ? char16_t(c) : u'_';
    return out;
}
}  // namespace

uint32_t VhdTimeStampNow() {
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 2000 gives 0 instead of wrapping to a huge stamp.
    return uint32_t(std::max<int64_t>(0, now - kVhdEpoch));
}

Guid16 RandomGuid() {
    std::random_device random;
    Guid16 g;
    for (auto& b : g) b = uint8_t(random());
    g[6] = uint8_t((g[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, the RFC 4122 variant.
    g[8] = uint8_t((g[8] & 0x3F) | 0x80);
    return g;
}

void VhdGeometry(uint64_t bytes, uint16_t& cylinders, uint8_t& heads, uint8_t& sectorsPerTrack) {
    VhdStyleChs(bytes, cylinders, heads, sectorsPerTrack);
}

VhdLayout::VhdLayout(const VhdImageSpec& spec) {
    // Rounds up so that a partial last block gets an entry: 5 MiB in 2 MiB blocks needs 3.
    maxTableEntries = spec.maxTableEntries ? spec.maxTableEntries
                                           : uint32_t((spec.virtualSize + spec.blockSize - 1) / spec.blockSize);
    tableOffset = 1536;
    // Three entries take 12 bytes, padded to one sector, so the table ends at 2048.
    uint64_t tableEnd = tableOffset + RoundUp(uint64_t(maxTableEntries) * 4, 512);
    if (FooterPromisesBatmap(MakeVhdFooter(spec))) {
        batmapOffset = tableEnd;
        batmapSectors = BatmapMapSectors(maxTableEntries, spec.virtualSize);
        tableEnd += 512 + uint64_t(batmapSectors) * 512;
    }
    // Zero doubles as "no locator", which the next line relies on to reserve no space for one.
    locatorOffset = spec.diskType == kDiskTypeDifferencing ? tableEnd : 0;
    firstBlockOffset = tableEnd + (locatorOffset ? kLocatorBytes : 0);
    // One bit per 512-byte sector makes blockSize / 4096 bytes: 2 MiB blocks fill 512 exactly,
    // while 512 KiB blocks need 128 and are padded to 512.
    bitmapBytes = RoundUp(spec.blockSize / 4096, 512);
}

// fields.parentName must be set beforehand. "base.vhd" becomes 10 UTF-16 units with its prefix, so
// dataLength is 20; a path over 256 units is cut to fit the sector.
std::vector<uint8_t> EncodeParentLocator(DynamicHeaderFields& fields, uint64_t offset) {
    // A relative Windows path, as readers of the format expect.
    std::u16string relative = u".\\" + fields.parentName;
    std::vector<uint8_t> data(kLocatorBytes, 0);
    size_t bytes = std::min<size_t>(relative.size() * 2, kLocatorBytes);
    for (size_t i = 0; i < bytes / 2; ++i) WriteLe(data, 2 * i, 2, relative[i]);
    ParentLocator& l = fields.locators[0];
    std::memcpy(l.platformCode.data(), "W2ru", 4);
    l.dataSpace = uint32_t(kLocatorBytes / 512);
    l.dataLength = uint32_t(bytes);
    l.dataOffset = offset;
    return data;
}

VhdFooter MakeVhdFooter(const VhdImageSpec& spec) {
    VhdFooter f;
    std::memcpy(f.cookie.data(), "conectix", 8);
    f.features = 2;
    f.fileFormatVersion = 0x00010000;
    f.dataOffset = spec.diskType == kDiskTypeFixed ? UINT64_MAX : 512;  // a fixed disk has no header
    f.timeStamp = spec.timeStamp;
    // The host family's own writer's mark: the host's import takes such images, and
    // other readers take their size from the footer rather than the geometry.
    std::memcpy(f.creatorApplication.data(), "tap\0", 4);
    f.creatorVersion = spec.creatorVersion;
    f.creatorHostOs = 0x5769326B;  // "Wi2k", what other tools expect
    f.originalSize = spec.originalSize ? spec.originalSize : spec.virtualSize;
    f.currentSize = spec.virtualSize;
    VhdGeometry(spec.virtualSize, f.cylinders, f.heads, f.sectorsPerTrack);
    f.diskType = spec.diskType;
    f.uniqueId = spec.uniqueId;
    f.hidden = spec.hidden;
    return f;
}

std::vector<uint8_t> EncodeVhdPrologue(const VhdImageSpec& spec, const VhdLayout& layout,
                                       const std::vector<uint32_t>& table, const std::vector<bool>& fullBlocks) {
    // Zero-filled, so padding needs no writing. `table` may not exceed layout.maxTableEntries, or
    // its entries would run into what follows; a shorter one leaves zeros behind it, which is why
    // Build passes a full-length table.
    std::vector<uint8_t> out(size_t(layout.firstBlockOffset), 0);
    auto footer = EncodeVhdFooter(MakeVhdFooter(spec));
    std::copy(footer.begin(), footer.end(), out.begin());
    DynamicHeaderFields fields;
    VhdDynamicHeader& h = fields.header;
    std::memcpy(h.cookie.data(), "cxsparse", 8);
    h.dataOffset = UINT64_MAX;
    h.tableOffset = layout.tableOffset;
    h.headerVersion = 0x00010000;
    h.maxTableEntries = layout.maxTableEntries;
    h.blockSize = spec.blockSize;
    if (spec.diskType == kDiskTypeDifferencing) {
        h.parentUniqueId = spec.parentUniqueId;
        fields.parentTimeStamp = spec.parentTimeStamp;
        fields.parentName = Utf16(spec.parentFileName);
        // Must run after parentName is set and before the header is encoded, because it fills in
        // the locator entry the header carries.
        auto locator = EncodeParentLocator(fields, layout.locatorOffset);
        std::copy(locator.begin(), locator.end(), out.begin() + long(layout.locatorOffset));
    }
    auto header = EncodeVhdDynamicHeader(fields);
    std::copy(header.begin(), header.end(), out.begin() + 512);
    for (size_t i = 0; i < table.size(); ++i) WriteBe(out, size_t(layout.tableOffset) + 4 * i, 4, table[i]);
    if (layout.batmapOffset) {
        VhdBatmapHeader batmap;
        batmap.mapOffset = layout.batmapOffset + 512;
        batmap.mapSectors = layout.batmapSectors;
        std::span<uint8_t> map(out.data() + batmap.mapOffset, size_t(batmap.mapSectors) * 512);
        for (size_t b = 0; b < fullBlocks.size(); ++b)
            if (fullBlocks[b]) SetBatmapBit(map, b);
        // Computed once the bits are set, since it covers the finished map.
        batmap.checksum = BatmapChecksum(map, spec.virtualSize);
        auto header = EncodeVhdBatmapHeader(batmap);
        std::copy(header.begin(), header.end(), out.begin() + long(layout.batmapOffset));
    }
    return out;
}

// The layout reads spec_, as the parameter has been moved from; this needs spec_ to stay declared
// before layout_.
VhdBuilder::VhdBuilder(VhdImageSpec spec) : spec_(std::move(spec)), layout_(spec_) {}

// An existing block is returned untouched. A new one in a differencing image starts with a clear
// bitmap, so sectors not written are left to the parent.
VhdBuilder::Block& VhdBuilder::BlockAt(uint64_t block) {
    auto [it, added] = blocks_.try_emplace(block);
    if (added) {
        bool dynamic = spec_.diskType == kDiskTypeDynamic;
        it->second.bitmap.assign(size_t(layout_.bitmapBytes), dynamic ? 0xFF : 0x00);
        it->second.data.assign(spec_.blockSize, 0);
    }
    return it->second;
}

void VhdBuilder::AllocateBlock(uint64_t block) { BlockAt(block); }

// With 2 MiB blocks, sector 4097 lands in block 1 at r = 1: byte 512 of its data and bit 0x40 of
// bitmap byte 0. A short last piece keeps the rest of its sector as it was, but marks the whole
// sector as held.
void VhdBuilder::WriteSectors(uint64_t v, std::span<const uint8_t> data) {
    const uint64_t perBlock = spec_.blockSize / 512;
    for (size_t done = 0; done < data.size(); done += 512, ++v) {
        Block& b = BlockAt(v / perBlock);
        uint64_t r = v % perBlock;
        size_t n = std::min<size_t>(512, data.size() - done);
        std::memcpy(b.data.data() + r * 512, data.data() + done, n);
        b.bitmap[size_t(r / 8)] |= uint8_t(0x80 >> (r % 8));
    }
}

std::vector<uint8_t> VhdBuilder::Build() const {
    std::vector<uint32_t> table(layout_.maxTableEntries, kUnallocatedBlock);
    std::vector<bool> full(layout_.maxTableEntries, false);
    uint64_t at = layout_.firstBlockOffset;
    // Offsets are assigned here in the map's ascending order; the second loop must append in the
    // same order and sizes, or the table would point at the wrong data.
    for (const auto& [block, content] : blocks_) {
        if (block < table.size()) {
            // Entries count sectors and point at the block's bitmap: with 2 MiB blocks starting at
            // byte 2048, the first is 4 and the next 4101.
            table[size_t(block)] = uint32_t(at / 512);
            // Tests only the bytes that stand for sectors; in a differencing image the padding
            // stays zero and would keep a small block from ever counting as full.
            full[size_t(block)] = std::all_of(content.bitmap.begin(), content.bitmap.begin() + long(spec_.blockSize / 4096),
                                              [](uint8_t b) { return b == 0xFF; });
        }
        at += layout_.BlockBytes(spec_);
    }
    std::vector<uint8_t> out = EncodeVhdPrologue(spec_, layout_, table, full);
    out.reserve(size_t(at) + 512);
    for (const auto& [block, content] : blocks_) {
        out.insert(out.end(), content.bitmap.begin(), content.bitmap.end());
        out.insert(out.end(), content.data.begin(), content.data.end());
    }
    auto footer = EncodeVhdFooter(MakeVhdFooter(spec_));
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

}  // namespace corvanta
