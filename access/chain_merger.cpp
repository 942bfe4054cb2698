#include "access/chain_merger.h"

#include <algorithm>
#include <cstring>

#include "access/sector_reading.h"
#include "vhd/vhd_format.h"

namespace corvanta {

void NoteUncertain(const VhdLocation& image, uint64_t block, const BlockBitmap& bitmap, CopyReport& report) {
    uint64_t imageSector = 0;
    image.map.Map(0, imageSector);
    report.uncertainBlocks.push_back({imageSector, block, bitmap.bitmapSector});
}

// One image of the chain with the bitmap of the block last looked at.
struct ChainMerger::Level {
    const VhdLocation* image;
    BlockLayout layout;
    uint64_t cachedBlock = UINT64_MAX;
    bool allocated = false;
    std::vector<uint8_t> bitmap;

    // Whether this image holds virtual sector v itself (a raw disk holds all of its own).
    bool Held(Drive* drive, uint64_t v, CopyReport& report) {
        if (image->raw) return v < image->RawSectors();
        uint64_t b = layout.BlockOf(v);
        if (b != cachedBlock) {
            cachedBlock = b;
            allocated = b < image->table.size() && image->table[size_t(b)] != kUnallocatedBlock;
            if (allocated && image->footer.diskType != kDiskTypeDynamic) {
                BlockBitmap read = ReadBlockBitmap(drive, *image, b);
                if (!read.certain) NoteUncertain(*image, b, read, report);
                bitmap = std::move(read.bits);
            }
        }
        if (!allocated) return false;
        return image->footer.diskType == kDiskTypeDynamic || BlockLayout::Held(bitmap, layout.OffsetInBlock(v));
    }
    uint64_t ImageSector(uint64_t v) const {
        if (image->raw) return v;
        return layout.DataSector(image->table[size_t(layout.BlockOf(v))], layout.OffsetInBlock(v));
    }
};

// Fills out[i] (sector `first + i` of the virtual disk) for every i whose source is
// `level`: the sectors of one block of that image are read in one read from the
// first to the last needed; a read that fails falls back to reading each run of
// needed sectors alone, so only sectors used are ever reported unreadable.
namespace {

void FillFromLevel(Drive* drive, ChainMerger::Level& level, int index, uint64_t first, const std::vector<int>& source,
                   uint8_t* out, std::vector<uint8_t>& scratch, CopyReport& report) {
    const size_t n = source.size();
    for (size_t i = 0; i < n;) {
        if (source[i] != index) {
            ++i;
            continue;
        }
        // The needed sectors of this image's block that holds sector first + i.
        const uint64_t block = level.layout.BlockOf(first + i);
        size_t last = i;
        for (size_t k = i; k < n && level.layout.BlockOf(first + k) == block; ++k)
            if (source[k] == index) last = k;
        const uint64_t span = last - i + 1;
        const uint64_t from = level.ImageSector(first + i);
        // Every sector of the span from this image (the common case): read in place.
        bool contiguous = true;
        for (size_t k = i; k <= last && contiguous; ++k) contiguous = source[k] == index;
        if (contiguous) {
            if (level.image->map.Read(drive, from, span, out + i * 512) != 0)
                ReadOrZero(drive, level.image->map, from, span, out + i * 512, report, first + i);
            i = last + 1;
            continue;
        }
        scratch.resize(size_t(span) * 512);
        const bool whole = level.image->map.Read(drive, from, span, scratch.data()) == 0;
        for (size_t k = i; k <= last;) {
            if (source[k] != index) {
                ++k;
                continue;
            }
            size_t runEnd = k;
            while (runEnd + 1 <= last && source[runEnd + 1] == index) ++runEnd;
            const uint64_t count = runEnd - k + 1;
            if (whole)
                std::memcpy(out + k * 512, scratch.data() + (k - i) * 512, size_t(count) * 512);
            else
                ReadOrZero(drive, level.image->map, from + (k - i), count, out + k * 512, report, first + k);
            k = runEnd + 1;
        }
        i = last + 1;
    }
}

}  // namespace

ChainMerger::ChainMerger(Drive* drive, const VhdChain& chain, CopyReport& report) : drive_(drive), report_(report) {
    for (const auto& image : chain.images) levels_.push_back({&image, BlockLayout(image.header)});
    if (chain.images.empty()) return;
    const VhdLocation& last = chain.images.back();
    report.parentMissing = !last.raw && last.footer.diskType == kDiskTypeDifferencing;
}

ChainMerger::~ChainMerger() = default;

uint64_t ChainMerger::CountUnheld(uint64_t start, uint64_t end) {
    uint64_t count = 0;
    const uint64_t unit = levels_.empty() ? 1 : std::max<uint64_t>(levels_[0].layout.sectorsPerBlock, 1);
    for (uint64_t at = start; at < end;) {
        const uint64_t stop = std::min(end, (at / unit + 1) * unit);
        bool anyAllocated = false;
        for (Level& level : levels_) {
            if (level.image->raw) {
                anyAllocated = anyAllocated || at < level.image->RawSectors();
                continue;
            }
            for (uint64_t b = level.layout.BlockOf(at); b <= level.layout.BlockOf(stop - 1) && !anyAllocated; ++b)
                anyAllocated = b < level.image->table.size() && level.image->table[size_t(b)] != kUnallocatedBlock;
        }
        for (uint64_t v = at; anyAllocated && v < stop; ++v) {
            bool held = false;
            for (Level& level : levels_)
                if ((held = level.Held(drive_, v, report_))) break;
            count += held ? 0 : 1;
        }
        if (!anyAllocated) count += stop - at;
        at = stop;
    }
    return count;
}

bool ChainMerger::Fill(uint64_t start, uint64_t end, uint8_t* out) {
    source_.assign(size_t(end - start), -1);
    bool any = false;
    for (uint64_t v = start; v < end; ++v) {
        for (size_t l = 0; l < levels_.size(); ++l) {
            if (!levels_[l].Held(drive_, v, report_)) continue;
            source_[size_t(v - start)] = int(l);
            any = true;
            break;
        }
        if (source_[size_t(v - start)] < 0 && report_.parentMissing) ++report_.sectorsWithoutParent;
    }
    // Sectors no image holds are zeros; the others are filled below.
    for (size_t k = 0; k < source_.size();) {
        if (source_[k] >= 0) {
            ++k;
            continue;
        }
        size_t run = k;
        while (run < source_.size() && source_[run] < 0) ++run;
        std::memset(out + k * 512, 0, (run - k) * 512);
        k = run;
    }
    if (any)
        for (size_t l = 0; l < levels_.size(); ++l)
            FillFromLevel(drive_, levels_[l], int(l), start, source_, out, scratch_, report_);
    return any;
}

}  // namespace corvanta
