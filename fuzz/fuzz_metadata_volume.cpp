// A repository's metadata volume as a hostile disk holds it: the header, the
// repository's record and every slot, read through a volume map and decoded.
#include "fuzz_common.h"
#include "names/metadata_volume.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    DecodeMetadataVolume(std::span<const uint8_t>(data, size));
    // The same bytes as a volume on a drive, its last partial sector left out.
    MemoryDrive drive(std::vector<uint8_t>(data, data + size));
    ImageMap volume(std::vector<ImageRun>{{0, size / 512, 0}});
    ReadMetadataVolume(&drive, volume);
    return 0;
}
