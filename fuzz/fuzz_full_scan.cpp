// The full scan over a small range with small chunks, so chunk edges are reached.
#include "fuzz_common.h"
#include <cstring>

#include "scan/full_scan.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputDrive input(data, size);
    // Every footer's checksum made right, so that validation is not where all inputs stop.
    auto& bytes = *input.bytes;
    for (size_t at = 0; at + 512 <= bytes.size(); at += 512)
        if (std::memcmp(bytes.data() + at, "conectix", 8) == 0)
            WriteBe(std::span(bytes).subspan(at, 512), 64, 4, VhdChecksum(std::span(bytes).subspan(at, 512), 64));
    VhdList list;
    CancelFlag cancel{0};
    PercentCell percent{0};
    FullScanOptions options;
    options.chunkSectors = 16;
    ScanHardDiskFull(list, 0, 0, size / 512, cancel, percent, options);
    return 0;
}
