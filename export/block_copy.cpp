/*
 * Copies a sector range into an output file in pieces of up to 1 MiB, passing over pieces that are
 * all zero. The same report goes through each read and is returned at the end, complete only after
 * Finish succeeds.
 */
#include "export/block_copy.h"

#include <algorithm>
#include <vector>

#include "export/output_file.h"
#include "access/sector_reading.h"

namespace corvanta {

namespace {
// 1 MiB reads: the size that reads fastest here (see bench/).
constexpr uint64_t kReadSectors = 2048;
}  // namespace

CopyReport CopyDriveSectors(Drive* drive, uint64_t first, uint64_t last, const std::string& outputPath,
                            const ByteProgress& progress) {
    CopyReport report;
    // Comparing the difference, before the 1 is added, keeps the full 64-bit range from wrapping
    // to a total of 0.
    if (last < first || last - first >= kSectorLimit) {
        report.error = "the sector range is empty or too large";
        return report;
    }
    const uint64_t total = last - first + 1;
    OutputFile out;
    auto failed = [&] {
        report.error = out.error();
        if (out.touched()) report.incompleteFile = out.writingPath();
        return report;
    };
    if (!out.Open(outputPath, total * 512)) return failed();
    const ImageMap range({{0, total, first}});
    std::vector<uint8_t> buffer(size_t(kReadSectors) * 512);
    for (uint64_t done = 0; done < total;) {
        uint64_t n = std::min(kReadSectors, total - done);
        std::span<uint8_t> bytes(buffer.data(), size_t(n) * 512);
        ReadOrZero(drive, range, done, n, bytes.data(), report);
        // A zero piece calls Checkpoint in place of a write, so a failure can still end the copy
        // there. Zeros at the end are not written either, which is why Finish is given the full
        // size.
        if (AllZero(bytes) ? !out.Checkpoint() : !out.WriteAt(done * 512, bytes)) return failed();
        done += n;
        if (progress) progress(done * 512);
    }
    if (!out.Finish(total * 512)) return failed();
    report.complete = true;
    return report;
}

}  // namespace corvanta
