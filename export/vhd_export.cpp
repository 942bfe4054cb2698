#include "export/vhd_export.h"

#include <algorithm>
#include <cstring>

#include "access/chain_merger.h"
#include "access/disk_reader.h"
#include "export/output_file.h"
#include "access/sector_reading.h"
#include "storage/bytes.h"
#include "vhd/vhd_batmap.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

namespace corvanta {

namespace {

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

uint64_t AllocatedBlocks(const VhdLocation& image) {
    return uint64_t(std::count_if(image.table.begin(), image.table.end(),
                                  [](uint32_t e) { return e != kUnallocatedBlock; }));
}


// An allocated block as the file will hold it: its bitmap, then its data. A bitmap
// that cannot be read is rebuilt: all set for a dynamic image (it holds every
// sector of an allocated block); for a differencing image, set where the image's
// own data is readable and not blank (the block is then reported as uncertain).
void ReadBlockWithBitmap(Drive* drive, const VhdLocation& image, size_t b, std::vector<uint8_t>& block,
                         CopyReport& report) {
    const BlockLayout layout(image.header);
    const size_t bitmapBytes = size_t(layout.bitmapSectors) * 512;
    const uint32_t entry = image.table[b];
    if (image.footer.diskType == kDiskTypeDifferencing) {
        BlockBitmap bitmap = ReadBlockBitmap(drive, image, b);
        std::copy(bitmap.bits.begin(), bitmap.bits.end(), block.begin());
        if (!bitmap.certain) NoteUncertain(image, b, bitmap, report);
    } else if (image.map.Read(drive, entry, layout.bitmapSectors, block.data()) != 0) {
        std::fill(block.begin(), block.begin() + long(bitmapBytes), 0xFF);
    }
    ReadOrZero(drive, image.map, layout.DataSector(entry, 0), layout.sectorsPerBlock, block.data() + bitmapBytes,
               report, uint64_t(b) * layout.sectorsPerBlock);
}

// Where everything of the VHD file goes: footer copy at 0, dynamic header at 512,
// block table at 1536, the batmap behind it when the footer promises one, the
// parent locator's data behind that, then the blocks, and the footer as the last
// 512 bytes.
struct VhdFilePlan {
    std::array<uint8_t, 512> footer{};
    DynamicHeaderFields header;
    std::vector<uint8_t> table;  // big-endian entries, all unallocated to begin with
    std::optional<VhdBatmapHeader> batmap;
    uint64_t batmapOffset = 0;
    std::vector<uint8_t> map;    // the batmap's bits, filled as blocks are copied
    uint64_t currentSize = 0;
    uint64_t locatorOffset = 0;
    std::vector<uint8_t> locatorData;
    uint64_t firstBlockOffset = 0;
};

// The source's own batmap header, when it has one: its keyhash and marker are kept.
std::optional<VhdBatmapHeader> SourceBatmapHeader(Drive* drive, const VhdLocation& image) {
    std::array<uint8_t, 512> raw{};
    const uint64_t at = BatmapHeaderOffset(image.header.tableOffset, image.header.maxTableEntries);
    VhdBatmapHeader header;
    if (image.map.ReadSector(drive, at / 512, raw.data()) != 0 || !DecodeVhdBatmapHeader(raw, header))
        return std::nullopt;
    return header;
}

VhdFilePlan PlanVhdFile(Drive* drive, const VhdLocation& image, const std::string& parentFileName, CopyReport& report) {
    VhdFilePlan plan;
    // The footer and header as found (the footer's unique id is what a child's
    // header names), with the new file's offsets and renewed checksums.
    std::vector<uint8_t> raw(1024);
    ReadOrZero(drive, image.map, 1, 2, raw.data(), report);
    VhdFooter footer = image.footer;
    footer.dataOffset = 512;
    // An image caught mid-resize is written as an ordinary one, so that tools open it.
    if (IsPoisoned(footer)) std::memcpy(footer.cookie.data(), "conectix", 8);
    plan.footer = EncodeVhdFooter(footer);
    plan.currentSize = footer.currentSize;

    plan.header = DecodeDynamicHeaderFields(std::span<const uint8_t, 1024>(raw.data(), 1024));
    plan.header.header = image.header;
    plan.header.header.dataOffset = UINT64_MAX;
    plan.header.header.tableOffset = 1536;
    plan.header.locators = {};
    const uint64_t tableBytes = RoundUp(uint64_t(image.header.maxTableEntries) * 4, 512);
    plan.table.assign(size_t(tableBytes), 0xFF);
    uint64_t next = 1536 + tableBytes;

    // The footer is kept, so the file carries the batmap the footer tells the
    // host's tools to expect: a fresh map of this file's blocks, the source's keyhash.
    std::optional<VhdBatmapHeader> source = FooterMayCarryBatmap(footer) ? SourceBatmapHeader(drive, image) : std::nullopt;
    if (FooterPromisesBatmap(footer) || source) {
        VhdBatmapHeader batmap;
        if (source) {
            batmap.marker = source->marker;
            batmap.keyhash = source->keyhash;
        }
        batmap.mapSectors = BatmapMapSectors(image.header.maxTableEntries, footer.currentSize);
        plan.batmapOffset = next;
        batmap.mapOffset = next + 512;
        plan.map.assign(size_t(batmap.mapSectors) * 512, 0);
        next = batmap.mapOffset + plan.map.size();
        plan.batmap = batmap;
    }

    plan.locatorOffset = next;
    plan.firstBlockOffset = next;
    if (image.footer.diskType != kDiskTypeDifferencing) {
        plan.header.parentName.clear();
    } else if (!parentFileName.empty()) {
        plan.header.parentName.assign(parentFileName.begin(), parentFileName.end());
        plan.locatorData = EncodeParentLocator(plan.header, plan.locatorOffset);
        plan.firstBlockOffset += plan.locatorData.size();
    }
    return plan;
}

// Every sector of the block is held: its bitmap's bits are all set.
bool FullyAllocated(std::span<const uint8_t> bitmap, uint64_t sectorsPerBlock) {
    for (uint64_t r = 0; r < sectorsPerBlock; ++r)
        if (!BlockLayout::Held(bitmap, r)) return false;
    return true;
}

// Copies every allocated block behind the plan's structures, filling its table.
// Returns the offset after the last block, or nothing when the output failed.
std::optional<uint64_t> CopyAllocatedBlocks(Drive* drive, const VhdLocation& image, VhdFilePlan& plan,
                                            OutputFile& out, const std::string& outputPath, CopyReport& report,
                                            const ByteProgress& progress) {
    std::vector<uint8_t> block(size_t(BlockLayout(image.header).BlockSectors()) * 512);
    uint64_t next = plan.firstBlockOffset, done = 0;
    for (size_t b = 0; b < image.table.size(); ++b) {
        if (image.table[b] == kUnallocatedBlock) continue;
        ReadBlockWithBitmap(drive, image, b, block, report);
        if (plan.batmap && FullyAllocated(block, BlockLayout(image.header).sectorsPerBlock)) SetBatmapBit(plan.map, b);
        if (next / 512 > 0xFFFFFFFEull) {
            report.error = outputPath + ": the image is too large for a VHD block table";
            return std::nullopt;
        }
        WriteBe(plan.table, 4 * b, 4, next / 512);
        // Zero data is left as a hole; the file reads the same.
        if (AllZero(block) ? !out.Checkpoint() : !out.WriteAt(next, block)) {
            report.error = out.error();
            return std::nullopt;
        }
        next += block.size();
        done += block.size();
        if (progress) progress(done);
    }
    return next;
}

// The merged disk's sectors start..end−1, read through the disk reader (what cannot be
// read as zeros), what it could not give added to the report.
void ReadMerged(const DiskReader& reader, uint64_t start, uint64_t end, uint8_t* out, CopyReport& report) {
    DiskReadOutcome outcome;
    const size_t length = size_t(end - start) * 512;
    const size_t n = reader.Read(start * 512, length, out, outcome);
    if (n < length) std::memset(out + n, 0, length - n);  // a raw file's last, partial sector
    report.AddUnreadable(outcome.unreadable, outcome.unreadableAreas, outcome.areasLeftOut, outcome.unreadableCount);
    for (uint64_t sector : outcome.outsideSectors) report.Outside(sector);
    report.outsideCount += outcome.outsideCount - outcome.outsideSectors.size();
    for (const CopyReport::OutsideRun& r : outcome.outsideRuns) report.AddOutsideRun(r, 0);
    report.outsideRunsLeftOut += outcome.outsideRunsLeftOut;
    report.uncertainBlocks.insert(report.uncertainBlocks.end(), outcome.uncertainBlocks.begin(),
                                  outcome.uncertainBlocks.end());
    report.sectorsWithoutParent += outcome.sectorsWithoutParent;
}

bool WriteVhdStructures(const VhdFilePlan& plan, uint64_t end, OutputFile& out) {
    auto headerBytes = EncodeVhdDynamicHeader(plan.header);
    if (plan.batmap) {
        VhdBatmapHeader batmap = *plan.batmap;
        batmap.checksum = BatmapChecksum(plan.map, plan.currentSize);
        if (!out.WriteAt(plan.batmapOffset, EncodeVhdBatmapHeader(batmap)) || !out.WriteAt(batmap.mapOffset, plan.map))
            return false;
    }
    return out.WriteAt(0, plan.footer) && out.WriteAt(512, headerBytes) && out.WriteAt(1536, plan.table) &&
           (plan.locatorData.empty() || out.WriteAt(plan.locatorOffset, plan.locatorData)) &&
           out.WriteAt(end, plan.footer) && out.Finish(end + 512);
}

}  // namespace

uint64_t VhdFileSourceBytes(const VhdLocation& image) {
    return AllocatedBlocks(image) * BlockLayout(image.header).BlockSectors() * 512;
}

CopyReport WriteVhdFile(Drive* drive, const VhdLocation& image, const std::string& parentFileName,
                        const std::string& outputPath, const ByteProgress& progress) {
    CopyReport report;
    VhdFilePlan plan = PlanVhdFile(drive, image, parentFileName, report);
    OutputFile out;
    const uint64_t length = plan.firstBlockOffset + VhdFileSourceBytes(image) + 512;
    if (!out.Open(outputPath, length) || !CopyAllocatedBlocks(drive, image, plan, out, outputPath, report, progress) ||
        !WriteVhdStructures(plan, length - 512, out)) {
        if (report.error.empty()) report.error = out.error();
        if (out.touched()) report.incompleteFile = out.writingPath();
        return report;
    }
    report.complete = true;
    return report;
}

CopyReport WriteRawImage(Drive* drive, const VhdChain& chain, const std::string& outputPath,
                         const ByteProgress& progress, const std::vector<OutputPatch>& patches) {
    CopyReport report;
    if (chain.images.empty()) {
        report.error = "no image to write";
        return report;
    }
    const uint64_t size = chain.images[0].footer.currentSize;
    OutputFile out;
    auto failed = [&] {
        report.error = out.error();
        if (out.touched()) report.incompleteFile = out.writingPath();
        return report;
    };
    if (!out.Open(outputPath, size)) return failed();
    const DiskReader reader(drive, chain, std::nullopt, true);
    report.parentMissing = reader.ParentMissing();
    // A raw disk's file may end in a part of a sector.
    const uint64_t sectors = (size + 511) / 512;
    // A block of the first image at a time, written once; a block of zeros stays a hole.
    const uint64_t unit = std::max<uint64_t>(BlockLayout(chain.images[0].header).sectorsPerBlock, 1);
    std::vector<uint8_t> buffer(size_t(unit) * 512);
    for (uint64_t start = 0; start < sectors; start += unit) {
        const uint64_t end = std::min(sectors, start + unit);
        std::span<uint8_t> bytes(buffer.data(), size_t(end - start) * 512);
        ReadMerged(reader, start, end, buffer.data(), report);
        for (const OutputPatch& p : patches)
            for (size_t k = 0; k < p.bytes.size(); ++k)
                if (p.offset + k >= start * 512 && p.offset + k < start * 512 + bytes.size())
                    bytes[size_t(p.offset + k - start * 512)] = p.bytes[k];
        if (!AllZero(bytes) && !out.WriteAt(start * 512, bytes)) return failed();
        if (progress) progress(std::min(end * 512, size));
        if (!out.Checkpoint()) return failed();
    }
    if (!out.Finish(size)) return failed();
    report.complete = true;
    return report;
}

CopyReport WriteMergedVhd(Drive* drive, const VhdChain& chain, const Guid16& uniqueId, const std::string& outputPath,
                          const ByteProgress& progress) {
    CopyReport report;
    if (chain.images.empty()) {
        report.error = "no image to write";
        return report;
    }
    VhdImageSpec spec;
    spec.virtualSize = RoundUp(chain.images[0].footer.currentSize, 512);
    spec.uniqueId = uniqueId;
    spec.timeStamp = VhdTimeStampNow();
    const VhdLayout layout(spec);
    const uint64_t blockSectors = spec.blockSize / 512;
    const uint64_t sectors = spec.virtualSize / 512;
    OutputFile out;
    auto failed = [&] {
        if (report.error.empty()) report.error = out.error();
        if (out.touched()) report.incompleteFile = out.writingPath();
        return report;
    };
    // Room for every block; the file is cut to what was written at the end.
    if (!out.Open(outputPath, layout.firstBlockOffset + uint64_t(layout.maxTableEntries) * layout.BlockBytes(spec) + 512))
        return failed();
    const DiskReader reader(drive, chain, std::nullopt, true);
    report.parentMissing = reader.ParentMissing();
    std::vector<uint32_t> table(layout.maxTableEntries, kUnallocatedBlock);
    std::vector<uint8_t> block(size_t(layout.BlockBytes(spec)), 0);
    std::fill(block.begin(), block.begin() + long(layout.bitmapBytes), 0xFF);  // every sector of a block is held
    std::span<uint8_t> data(block.data() + layout.bitmapBytes, size_t(spec.blockSize));
    uint64_t next = layout.firstBlockOffset;
    for (uint64_t b = 0; b < layout.maxTableEntries; ++b) {
        const uint64_t start = b * blockSectors, end = std::min(sectors, start + blockSectors);
        std::fill(data.begin(), data.end(), uint8_t(0));
        ReadMerged(reader, start, end, data.data(), report);
        if (!AllZero(data)) {
            if (next / 512 > 0xFFFFFFFEull) {
                report.error = outputPath + ": the disk is too large for a VHD block table";
                return failed();
            }
            table[size_t(b)] = uint32_t(next / 512);
            if (!out.WriteAt(next, block)) return failed();
            next += block.size();
        }
        if (progress) progress(end * 512);
        if (!out.Checkpoint()) return failed();
    }
    const auto prologue = EncodeVhdPrologue(spec, layout, table);
    const auto footer = EncodeVhdFooter(MakeVhdFooter(spec));
    if (!out.WriteAt(0, prologue) || !out.WriteAt(next, footer) || !out.Finish(next + 512)) return failed();
    report.complete = true;
    return report;
}

}  // namespace corvanta
