// A partition's first sectors as found on a disk: label, metadata area header, ring;
// then the repository scan of that disk as a whole.
#include "fuzz_common.h"
#include "lvm/metadata_capture.h"
#include "scan/repository_scan.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputDrive input(data, size);
    MemoryDrive drive(input.bytes);
    CancelFlag cancel{0};
    StorageRepositoryInfo slot;
    std::string text;
    uint64_t last = size / 512 ? size / 512 - 1 : 0;
    CaptureMetadataText(&drive, 0, last, cancel, slot, text);
    RepositorySlots slots;
    int32_t count = 0;
    PercentCell percent{0};
    ScanStorageRepositories(count, cancel, 0, slots, percent, -1);
    return 0;
}
