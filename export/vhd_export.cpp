#include "export/vhd_export.h"

#include <algorithm>
#include <cstring>

#include "export/output_file.h"
#include "export/sector_reading.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

namespace corvanta {

namespace {

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

uint64_t AllocatedBlocks(const VhdLocation& image) {
    return uint64_t(std::count_if(image.table.begin(), image.table.end(),
                                  [](uint32_t e) { return e != kUnallocatedBlock; }));
}

std::u16string ParentNameOf(std::span<const uint8_t> rawHeader) {
    std::u16string name;
    for (size_t i = 0; i < 256; ++i) {
        char16_t c = char16_t(ReadBe16(rawHeader, 64 + 2 * i));
        if (c == 0) break;
        name += c;
    }
    return name;
}

}  // namespace

namespace {

void NoteUncertain(const VhdLocation& image, uint64_t block, const BlockBitmap& bitmap, CopyReport& report) {
    uint64_t imageSector = 0;
    image.map.Map(0, imageSector);
    report.uncertainBlocks.push_back({imageSector, block, bitmap.bitmapSector});
}

// An allocated block as the file will hold it: its bitmap, then its data. A bitmap
// that cannot be read is rebuilt: all set for a dynamic image (it holds every
// sector of an allocated block); for a differencing image, set where the image's
// own data is readable and not blank (the block is then reported as uncertain).
void ReadBlockWithBitmap(Drive* drive, const VhdLocation& image, size_t b, std::vector<uint8_t>& block,
                         CopyReport& report) {
    const uint64_t bitmapSectors = BitmapSectors(image.header);
    const size_t bitmapBytes = size_t(bitmapSectors) * 512;
    const uint64_t start = image.table[b];
    if (image.footer.diskType == kDiskTypeDifferencing) {
        BlockBitmap bitmap = ReadBlockBitmap(drive, image, b);
        std::copy(bitmap.bits.begin(), bitmap.bits.end(), block.begin());
        if (!bitmap.certain) NoteUncertain(image, b, bitmap, report);
    } else if (image.map.Read(drive, start, bitmapSectors, block.data()) != 0) {
        std::fill(block.begin(), block.begin() + long(bitmapBytes), 0xFF);
    }
    ReadOrZero(drive, image.map, start + bitmapSectors, SectorsPerBlock(image.header), block.data() + bitmapBytes,
               report);
}

}  // namespace

uint64_t VhdFileSourceBytes(const VhdLocation& image) {
    return AllocatedBlocks(image) * (BitmapSectors(image.header) * 512 + image.header.blockSize);
}

CopyReport WriteVhdFile(Drive* drive, const VhdLocation& image, const std::string& parentFileName,
                        const std::string& outputPath, const ByteProgress& progress) {
    CopyReport report;
    OutputFile out;
    if (!out.Open(outputPath)) {
        report.error = out.error();
        return report;
    }
    const VhdDynamicHeader& h = image.header;
    const uint64_t bitmapSectors = BitmapSectors(h);
    const uint64_t blockSectors = bitmapSectors + SectorsPerBlock(h);
    const bool differencing = image.footer.diskType == kDiskTypeDifferencing;

    // The footer as found (its unique id is what a child's header names), checksum renewed.
    std::vector<uint8_t> raw(1536);
    ReadOrZero(drive, image.map, 0, 3, raw.data(), report);
    VhdFooter footer;
    DecodeVhdFooter(std::span<const uint8_t, 512>(raw.data(), 512), footer);
    footer.dataOffset = 512;
    auto footerBytes = EncodeVhdFooter(footer);

    DynamicHeaderFields fields;
    fields.header = h;
    fields.header.dataOffset = UINT64_MAX;
    fields.header.tableOffset = 1536;
    fields.parentTimeStamp = ReadBe32(std::span(raw).subspan(512), 56);
    const uint64_t tableBytes = RoundUp(uint64_t(h.maxTableEntries) * 4, 512);
    const uint64_t locatorOffset = 1536 + tableBytes;
    uint64_t next = locatorOffset;
    std::vector<uint8_t> locatorData;
    if (differencing) {
        fields.parentName = ParentNameOf(std::span(raw).subspan(512));
        if (!parentFileName.empty()) {
            fields.parentName.assign(parentFileName.begin(), parentFileName.end());
            locatorData = EncodeParentLocator(fields, locatorOffset);
            next += locatorData.size();
        }
    }

    std::vector<uint8_t> table(size_t(tableBytes), 0xFF);
    std::vector<uint8_t> block(size_t(blockSectors) * 512);
    uint64_t done = 0;
    for (size_t b = 0; b < image.table.size(); ++b) {
        if (image.table[b] == kUnallocatedBlock) continue;
        ReadBlockWithBitmap(drive, image, b, block, report);
        if (next / 512 > 0xFFFFFFFEull) {
            report.error = outputPath + ": the image is too large for a VHD block table";
            return report;
        }
        WriteBe(table, 4 * b, 4, next / 512);
        // Zero data is left as a hole; the file reads the same.
        if (!AllZero(block) && !out.WriteAt(next, block)) {
            report.error = out.error();
            return report;
        }
        next += block.size();
        done += block.size();
        if (progress) progress(done);
    }
    auto headerBytes = EncodeVhdDynamicHeader(fields);
    if (!out.WriteAt(0, footerBytes) || !out.WriteAt(512, headerBytes) || !out.WriteAt(1536, table) ||
        (!locatorData.empty() && !out.WriteAt(locatorOffset, locatorData)) || !out.WriteAt(next, footerBytes) ||
        !out.Finish(next + 512)) {
        report.error = out.error();
        return report;
    }
    report.complete = true;
    return report;
}

namespace {

// One image of the chain with the bitmap of the block last looked at.
struct Level {
    const VhdLocation* image;
    uint64_t perBlock;
    uint64_t bitmapSectors;
    uint64_t cachedBlock = UINT64_MAX;
    bool allocated = false;
    std::vector<uint8_t> bitmap;

    bool Bit(uint64_t r) const { return r / 8 < bitmap.size() && ((bitmap[size_t(r / 8)] >> (7 - r % 8)) & 1); }

    // Whether this image holds sector v, and for how many sectors from v (up to
    // `limit`) that stays so within its block.
    std::pair<bool, uint64_t> HeldRun(Drive* drive, uint64_t v, uint64_t limit, CopyReport& report) {
        uint64_t b = v / perBlock;
        if (b != cachedBlock) {
            cachedBlock = b;
            allocated = b < image->table.size() && image->table[size_t(b)] != kUnallocatedBlock;
            if (allocated && image->footer.diskType != kDiskTypeDynamic) {
                BlockBitmap read = ReadBlockBitmap(drive, *image, b);
                if (!read.certain) NoteUncertain(*image, b, read, report);
                bitmap = std::move(read.bits);
            }
        }
        uint64_t r = v % perBlock;
        uint64_t room = std::min(limit - v, perBlock - r);
        if (!allocated || image->footer.diskType == kDiskTypeDynamic) return {allocated, room};
        bool held = Bit(r);
        uint64_t n = 1;
        while (n < room && Bit(r + n) == held) ++n;
        return {held, n};
    }
    uint64_t ImageSector(uint64_t v) const {
        return uint64_t(image->table[size_t(v / perBlock)]) + bitmapSectors + v % perBlock;
    }
};

}  // namespace

CopyReport WriteRawImage(Drive* drive, const VhdChain& chain, const std::string& outputPath,
                         const ByteProgress& progress) {
    CopyReport report;
    if (chain.images.empty()) {
        report.error = "no image to write";
        return report;
    }
    OutputFile out;
    if (!out.Open(outputPath)) {
        report.error = out.error();
        return report;
    }
    std::vector<Level> levels;
    for (const auto& image : chain.images)
        levels.push_back({&image, SectorsPerBlock(image.header), BitmapSectors(image.header)});
    // A chain that ends in a differencing image lacks that image's parent.
    report.parentMissing = chain.images.back().footer.diskType == kDiskTypeDifferencing;
    const uint64_t size = chain.images[0].footer.currentSize;
    const uint64_t sectors = size / 512;
    // Work through the virtual disk a block of the first image at a time; within it,
    // runs of sectors that come from one image and lie one after the other there.
    const uint64_t unit = std::max<uint64_t>(levels[0].perBlock, 1);
    std::vector<uint8_t> buffer(size_t(unit) * 512);
    for (uint64_t start = 0; start < sectors; start += unit) {
        uint64_t end = std::min(sectors, start + unit);
        uint64_t v = start;
        while (v < end) {
            // The first image that holds v supplies it, for as long as neither it nor
            // any image before it changes its mind.
            int level = -1;
            uint64_t run = end - v;
            for (size_t l = 0; l < levels.size() && level < 0; ++l) {
                auto [held, n] = levels[l].HeldRun(drive, v, end, report);
                run = std::min(run, n);
                if (held) level = int(l);
            }
            if (level < 0 && report.parentMissing) report.sectorsWithoutParent += run;
            if (level >= 0) {
                uint8_t* data = buffer.data();
                ReadOrZero(drive, levels[size_t(level)].image->map, levels[size_t(level)].ImageSector(v), run, data,
                           report);
                std::span<const uint8_t> bytes(data, size_t(run) * 512);
                if (!AllZero(bytes) && !out.WriteAt(v * 512, bytes)) {
                    report.error = out.error();
                    return report;
                }
            }
            v += run;
        }
        if (progress) progress(end * 512);
    }
    if (!out.Finish(size)) {
        report.error = out.error();
        return report;
    }
    report.complete = true;
    return report;
}

}  // namespace corvanta
