// A partition's first sectors as found on a disk: label, metadata area header, ring;
// then the repository scan of that disk as a whole.
#include "fuzz_common.h"
#include "lvm/lvm_crc.h"
#include "lvm/metadata_capture.h"
#include "storage/bytes.h"
#include "scan/repository_scan.h"

using namespace corvanta;

// Mutations rarely keep a CRC right: the copy's and the area header's are made to
// hold, so that the header path is fuzzed as well as the ring path.
void FixChecksums(std::vector<uint8_t>& b) {
    if (b.size() < 1024) return;
    uint64_t area = ReadLe64(b, 512 + 104);
    if (area > b.size() || b.size() - area < 512) return;
    std::span<uint8_t> header(b.data() + area, 512);
    uint64_t offset = ReadLe64(header, 40), length = ReadLe64(header, 48);
    if (offset <= b.size() - area && length <= b.size() - area - offset)
        WriteLe(header, 56, 4, LvmCrc(std::span(b).subspan(size_t(area + offset), size_t(length))));
    WriteLe(header, 0, 4, LvmCrc(header.subspan(4, 508)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputDrive input(data, size);
    FixChecksums(*input.bytes);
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
