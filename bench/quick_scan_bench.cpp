// Quick scan of repositories of 30, 100 and 300 images, half of them differencing:
// the time should grow linearly with the number of images.

#include <benchmark/benchmark.h>

#include "lvm/metadata_writer.h"
#include "scan/protocol.h"
#include "scan/repository_scan.h"
#include "storage/drive_access.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;

namespace {

constexpr uint32_t kExtent = 32;  // sectors; one small image per extent

std::shared_ptr<std::vector<uint8_t>> MakeRepository(int images) {
    VgSpec vg;
    vg.name = "VG_XenStorage-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    vg.extentSize = kExtent;
    vg.deviceSectors = vg.peStart + uint64_t(images + 1) * kExtent;
    vg.volumes.push_back({"MGT", {{0, 1, 0}}});
    auto disk = std::make_shared<std::vector<uint8_t>>(size_t(vg.deviceSectors) * 512, 0);
    Guid16 previous{};
    for (int i = 0; i < images; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "VHD-%08d", i);
        vg.volumes.push_back({name, {{0, 1, uint64_t(i + 1)}}});
        VhdImageSpec spec;
        spec.virtualSize = 1 << 20;
        spec.blockSize = 4096;
        spec.uniqueId = RandomGuid();
        if (i % 2 == 1) {
            spec.diskType = 4;
            spec.parentUniqueId = previous;
        }
        previous = spec.uniqueId;
        VhdBuilder builder(spec);
        builder.WriteSectors(8, std::vector<uint8_t>(512, uint8_t(i)));
        auto bytes = builder.Build();
        std::copy(bytes.begin(), bytes.end(), disk->begin() + long((vg.peStart + uint64_t(i + 1) * kExtent) * 512));
    }
    auto head = PhysicalVolumeHead(vg);
    std::copy(head.begin(), head.end(), disk->begin());
    return disk;
}

void BM_QuickScan(benchmark::State& state) {
    int images = int(state.range(0));
    auto disk = MakeRepository(images);
    SetDriveOpener([disk](uint32_t, std::string*) { return std::make_unique<MemoryDrive>(disk); });
    auto progress = CreateNamedEvent(kProgressEventName);
    auto cancelEvent = CreateNamedEvent(kCancelEventName);
    for (auto _ : state) {
        RepositorySlots slots;
        int32_t count = 0;
        PercentCell percent{0};
        CancelFlag cancel{0};
        ScanStorageRepositories(count, cancel, 0, slots, percent, -1);
        if (count != 1 || slots[0].vhds.Count() != images) state.SkipWithError("wrong scan result");
    }
    state.SetComplexityN(images);
    SetDriveOpener(nullptr);
}

}  // namespace

BENCHMARK(BM_QuickScan)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();
