#include "access/disk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "access/chain_merger.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
// Sectors merged per pass: large enough to read whole blocks, small enough to keep
// a thread's buffer modest.
constexpr uint64_t kPassSectors = 8192;
}  // namespace

ByteWindow PartitionWindow(uint64_t startSector, uint64_t sectorCount) {
    constexpr uint64_t kMaxSectors = UINT64_MAX / 512;
    return {std::min(startSector, kMaxSectors) * 512, std::min(sectorCount, kMaxSectors) * 512};
}

DiskReader::DiskReader(Drive* drive, VhdChain chain, std::optional<ByteWindow> window, bool zeros)
    : drive_(drive), chain_(std::move(chain)), start_(window ? window->start : 0), size_(0), zeros_(zeros) {
    const uint64_t disk = chain_.images.empty() ? 0 : chain_.images[0].footer.currentSize;
    const uint64_t room = disk - std::min(disk, start_);
    size_ = window ? std::min(window->bytes, room) : room;
}

bool DiskReader::ParentMissing() const {
    if (chain_.images.empty()) return false;
    const VhdLocation& last = chain_.images.back();
    return !last.raw && last.footer.diskType == kDiskTypeDifferencing;
}

uint64_t DiskReader::SectorsWithoutParent() const {
    if (!ParentMissing() || size_ == 0) return 0;
    const uint64_t diskSectors = (chain_.images[0].footer.currentSize + 511) / 512;
    CopyReport report;
    ChainMerger merger(drive_, chain_, report);
    return merger.CountUnheld(start_ / 512, std::min(diskSectors, (start_ + size_ + 511) / 512));
}

namespace {

// Whether `image` holds any of the disk's sectors first..last (inclusive).
bool HoldsAnyOf(const VhdLocation& image, uint64_t first, uint64_t last) {
    if (image.raw) return first < image.RawSectors();
    const BlockLayout layout(image.header);
    if (layout.sectorsPerBlock == 0) return false;
    for (uint64_t b = layout.BlockOf(first); b <= layout.BlockOf(last); ++b)
        if (b < image.table.size() && image.table[size_t(b)] != kUnallocatedBlock) return true;
    return false;
}

}  // namespace

std::vector<DiskReader::Extent> DiskReader::Extents(uint64_t offset, uint64_t length) const {
    std::vector<Extent> out;
    if (offset >= size_ || chain_.images.empty()) return out;
    length = std::min(length, size_ - offset);
    const uint64_t unit = std::max<uint64_t>(BlockLayout(chain_.images[0].header).sectorsPerBlock, 1) * 512;
    for (uint64_t at = offset; at < offset + length;) {
        const uint64_t disk = start_ + at;
        const uint64_t end = std::min(offset + length, (disk / unit + 1) * unit - start_);
        bool data = false;
        for (const VhdLocation& image : chain_.images)
            data = data || HoldsAnyOf(image, disk / 512, (start_ + end - 1) / 512);
        if (!out.empty() && out.back().data == data)
            out.back().length += end - at;
        else
            out.push_back({at, end - at, data});
        at = end;
    }
    return out;
}

size_t DiskReader::Read(uint64_t offset, size_t length, uint8_t* out, DiskReadOutcome& outcome) const {
    if (offset >= size_ || chain_.images.empty()) return 0;
    length = size_t(std::min<uint64_t>(length, size_ - offset));
    const uint64_t begin = start_ + offset, end = begin + length;
    // Sectors of the disk beyond its last whole one read as zeros (a raw file's tail).
    const uint64_t diskSectors = (chain_.images[0].footer.currentSize + 511) / 512;
    thread_local std::vector<uint8_t> buffer;
    CopyReport report;
    ChainMerger merger(drive_, chain_, report);
    size_t done = 0;
    for (uint64_t sector = begin / 512; sector * 512 < end && sector < diskSectors;) {
        const uint64_t last = std::min({(end + 511) / 512, diskSectors, sector + kPassSectors});
        const uint64_t from = std::max(begin, sector * 512), to = std::min(end, last * 512);
        if (from == sector * 512 && to == last * 512) {
            // Whole sectors: merged straight into the caller's buffer.
            merger.Fill(sector, last, out + (from - begin));
        } else {
            buffer.resize(size_t(last - sector) * 512);
            merger.Fill(sector, last, buffer.data());
            std::memcpy(out + (from - begin), buffer.data() + (from - sector * 512), size_t(to - from));
        }
        done = size_t(to - begin);
        sector = last;
    }
    outcome.unreadable = report.unreadableSectors;
    outcome.unreadableCount = report.unreadableCount;
    outcome.unreadableAreas = report.unreadableAreas;
    outcome.areasLeftOut = report.areasLeftOut;
    outcome.sectorsWithoutParent = report.sectorsWithoutParent;
    outcome.uncertainBlocks = report.uncertainBlocks;
    outcome.outsideCount = report.outsideCount;
    outcome.outsideSectors = report.outsideSectors;
    outcome.outsideRuns = report.outsideRuns;
    outcome.outsideRunsLeftOut = report.outsideRunsLeftOut;
    if ((report.unreadableCount > 0 || !report.uncertainBlocks.empty() || report.outsideCount > 0) && !zeros_)
        outcome.error = EIO;
    return done;
}

}  // namespace corvanta
