// The metadata text reader and the volume-group queries over whatever it builds.
#include "fuzz_common.h"
#include "lvm/metadata_capture.h"
#include "lvm/metadata_reader.h"
#include "lvm/volume_group.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    std::string text(reinterpret_cast<const char*>(data), size);
    // Comments go first, as in CaptureMetadataText: a quote left inside one would flip the
    // renumbering's in-string state for the rest of that line.
    BlankComments(text);
    std::string uuid;
    RenumberRepositoryNames(text, uuid);
    StorageRepositoryInfo repository;
    MetadataReader reader;
    // The result is not looked at, so the queries below also run over whatever a failed parse
    // leaves.
    reader.parse(text, repository.metadata);
    int vg = SelectVolumeGroup(repository.metadata);
    int n = VolumeCount(repository.metadata, vg);
    for (int j = 0; j < n && j < 64; ++j) {
        VolumeFirstSector(repository, vg, j);
        VolumeLastSector(repository, vg, j);
        VolumeDataSector(repository, vg, j);
        SegmentCount(repository.metadata, vg, j);
    }
    return 0;
}
