// The full scan over a small range with small chunks, so chunk edges are reached.
#include "fuzz_common.h"
#include "scan/full_scan.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputDrive input(data, size);
    VhdList list;
    CancelFlag cancel{0};
    PercentCell percent{0};
    FullScanOptions options;
    options.chunkSectors = 16;
    ScanHardDiskFull(list, 0, 0, size / 512, cancel, percent, options);
    return 0;
}
