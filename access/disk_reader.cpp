#include "access/disk_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "export/chain_merger.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
// Sectors merged per pass: large enough to read whole blocks, small enough to keep
// a thread's buffer modest.
constexpr uint64_t kPassSectors = 8192;
}  // namespace

DiskReader::DiskReader(Drive* drive, VhdChain chain, uint64_t windowStart, uint64_t windowBytes, bool zeros)
    : drive_(drive), chain_(std::move(chain)), start_(windowStart), size_(0), zeros_(zeros) {
    const uint64_t disk = chain_.images.empty() ? 0 : chain_.images[0].footer.currentSize;
    const uint64_t room = disk - std::min(disk, start_);
    size_ = windowBytes == 0 ? room : std::min(windowBytes, room);
}

bool DiskReader::ParentMissing() const {
    if (chain_.images.empty()) return false;
    const VhdLocation& last = chain_.images.back();
    return !last.raw && last.footer.diskType == kDiskTypeDifferencing;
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
        buffer.resize(size_t(last - sector) * 512);
        merger.Fill(sector, last, buffer.data());
        const uint64_t from = std::max(begin, sector * 512), to = std::min(end, last * 512);
        std::memcpy(out + (from - begin), buffer.data() + (from - sector * 512), size_t(to - from));
        done = size_t(to - begin);
        sector = last;
    }
    outcome.unreadable = report.unreadableSectors;
    outcome.unreadableCount = report.unreadableCount;
    outcome.sectorsWithoutParent = report.sectorsWithoutParent;
    if (report.unreadableCount > 0 && !zeros_) outcome.error = EIO;
    return done;
}

}  // namespace corvanta
