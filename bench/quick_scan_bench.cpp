// Quick scan of repositories of 30, 100 and 300 images, half of them differencing:
// the time should grow linearly with the number of images.

#include <benchmark/benchmark.h>

#include "lvm_repository_image.h"
#include "scan/protocol.h"
#include "scan/repository_scan.h"
#include "storage/drive_access.h"

using namespace corvanta;

namespace {

std::shared_ptr<std::vector<uint8_t>> MakeRepository(int images) {
    return std::make_shared<std::vector<uint8_t>>(LvmRepositoryImage(images));
}

void BM_QuickScan(benchmark::State& state) {
    int images = int(state.range(0));
    auto disk = MakeRepository(images);
    // The opener ignores the drive number and gives each call a new drive over the same shared
    // bytes.
    SetDriveOpener([disk](uint32_t, std::string*) { return std::make_unique<MemoryDrive>(disk); });
    auto progress = CreateNamedEvent(kProgressEventName);
    auto cancelEvent = CreateNamedEvent(kCancelEventName);
    for (auto _ : state) {
        RepositorySlots slots;
        int32_t count = 0;
        PercentCell percent{0};
        CancelFlag cancel{0};
        ScanStorageRepositories(count, cancel, 0, slots, percent, -1);
        // Checked in each iteration, because a scan that missed images would finish sooner and
        // look like an improvement.
        if (count != 1 || slots[0].vhds.Count() != images) state.SkipWithError("wrong scan result");
    }
    // Pairs this run's time with its image count; Complexity() fits the growth curve from the
    // three pairs.
    state.SetComplexityN(images);
    // The opener is global and its closure keeps the disk alive, so it is removed before the next
    // size runs.
    SetDriveOpener(nullptr);
}

}  // namespace

BENCHMARK(BM_QuickScan)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();
