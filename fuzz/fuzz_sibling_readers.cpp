// What the sibling programs read: their command lines, and the volumes of a drive;
// what a volume's name says it holds, and a QCOW2 header.
#include "disks/qcow2_header.h"
#include "disks/volume_kinds.h"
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
    ClassifyVolume(line, words);
    ClassifyFile(line);
    ResizeJournalName(line, split % 2 == 0);
    std::vector<uint8_t> bytes(data + split, data + size);
    DecodeQcow2Header(bytes, bytes.size());
    MemoryDrive drive(std::move(bytes));
    ReadQcow2Header(&drive, ImageMap::Contiguous(0), uint64_t(size - split) * 2);
    auto volumes = FindVolumeImages(&drive);
    ImageAt(volumes, 2048, 100);
    if (const VolumeImage* volume = VolumeAt(volumes, 2048)) VolumeNamed(volumes, *volume, line);
    return 0;
}
