// The room an export is estimated to take, asked about before it starts.

#include <gtest/gtest.h>

#include "export/export_size.h"

using namespace corvanta;

namespace {

constexpr uint64_t kMiB = 1 << 20;

void AddDisk(StorageRepositoryInfo& r, uint64_t held, uint64_t virtualSize, int parent) {
    auto v = std::make_unique<VhdInfo>();
    v->volumeBytes = held;
    v->footer.currentSize = virtualSize;
    v->parentIndex = parent;
    r.vhds.Append(std::move(v));
}

}  // namespace

TEST(ExportSize, EachWrittenFileAtMostWhatItCanTake) {
    HardDriveInfo drive;
    StorageRepositoryInfo& r = drive.repositories[0];
    r.firstSector = 2048;
    r.lastSector = 2048 + 100 * 2048 - 1;
    AddDisk(r, 40 * kMiB, 20 * kMiB, -1);  // a thick base: its volume larger than its disk
    AddDisk(r, 8 * kMiB, 20 * kMiB, 0);    // a child of it
    AddDisk(r, 4 * kMiB, 10 * kMiB, 2);    // a chain that points back at itself
    const struct {
        ExportKind kind;
        int repository, vhd;
        uint64_t bytes;
    } cases[] = {
        {ExportKind::kVhd, 0, 1, 48 * kMiB},    // the child's file and its parent's
        {ExportKind::kImage, 0, 1, 28 * kMiB},  // each image at most its virtual size
        {ExportKind::kVhd, 0, 2, 4 * kMiB},     // each disk once
        {ExportKind::kAll, 0, 0, 52 * kMiB},
        {ExportKind::kPartition, 0, 0, 100 * kMiB},
        {ExportKind::kVolume, 0, 0, 40 * kMiB},
        {ExportKind::kVhd, 0, 7, 0},  // not there
        {ExportKind::kVhd, -1, 0, 0},
        {ExportKind::kVhd, 99, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportBytesEstimate(drive, c.repository, c.kind, c.vhd), c.bytes)
            << int(c.kind) << " " << c.repository << "/" << c.vhd;
}
