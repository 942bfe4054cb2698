// VHD structures on a drive: validation, block table, sectors through a parent
// chain, partitions inside. The first 8 bytes place a parent image.
#include <cstring>

#include "fuzz_common.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_image.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    if (size < 8) return 0;
    uint64_t parentAt = ReadLe64(std::span(data, 8), 0) % 4096;
    std::vector<uint8_t> bytes(data + 8, data + size);
    // Mutations rarely keep a checksum right; make the footers' hold so that the
    // fuzzer gets past validation into tables, bitmaps and chains.
    for (uint64_t at : {uint64_t(0), parentAt * 512})
        if (at + 512 <= bytes.size())
            WriteBe(std::span(bytes).subspan(size_t(at), 512), 64, 4, VhdChecksum(std::span(bytes).subspan(size_t(at), 512), 64));
    MemoryDrive drive(std::move(bytes));
    VhdLocation image;
    if (!LoadDynamicVhd(&drive, ImageMap::Contiguous(0), image)) return 0;
    // Every other parent is read as a raw disk, so chains ending in one are walked too.
    auto lookup = [&](const VhdLocation& child, VhdLocation& parent) {
        if (HasRawParent(child)) {
            parent = MakeRawLocation(ImageMap::Contiguous(parentAt), 1 << 20);
            return true;
        }
        return LoadDynamicVhd(&drive, ImageMap::Contiguous(parentAt), parent);
    };
    VhdChain chain = BuildVhdChain(&drive, image, lookup, 3);
    uint8_t sector[512];
    for (uint64_t v : {uint64_t(0), uint64_t(1), uint64_t(4097), uint64_t(1) << 20}) ReadVhdSector(&drive, chain, v, sector);
    VhdInfo record;
    ReadVhdPartitions(&drive, chain, record);
    return 0;
}
