// What the sibling programs read: their command lines, and the volumes of a drive.
#include "export/sibling_arguments.h"
#include "export/sibling_process.h"
#include "fuzz_common.h"
#include "scan/volume_images.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    size_t split = size > 0 ? data[0] : 0;
    if (split > size) split = size;
    std::string line(reinterpret_cast<const char*>(data), split);
    auto words = SplitAtSpaces(line);
    std::string error;
    ParseVhdSaverArguments(words, error);
    ParseBlockCopierArguments(words, error);
    MemoryDrive drive(std::vector<uint8_t>(data + split, data + size));
    auto volumes = FindVolumeImages(&drive);
    ImageAt(volumes, 2048, 100);
    return 0;
}
