// An EXT repository's file system as a hostile disk holds it: the read-only I/O
// manager, opening the file system, the top folder walk, the files' block maps,
// and reading the VHD files found through them.
#include "ext/repository_files.h"
#include "fuzz_common.h"
#include "vhd/vhd_image.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    MemoryDrive drive(std::vector<uint8_t>(data, data + size));
    ExtListing listing = ListExtFiles(&drive, ImageMap::Contiguous(0));
    uint8_t sector[512];
    for (const ExtFile& file : listing.files) {
        uint64_t sectors = (file.size + 511) / 512;
        for (uint64_t s = 0; s < sectors && s < 64; ++s) file.map.ReadSector(&drive, s, sector);
        VhdLocation image;
        if (LoadDynamicVhd(&drive, file.map, image)) {
            VhdChain chain{{image}};
            ReadVhdSector(&drive, chain, 0, sector);
        }
    }
    return 0;
}
