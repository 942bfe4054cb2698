// A metadata ring's text region as a removed or long-lived repository leaves it:
// every whole version found, read into deleted volumes against the newest one, and
// as a destroyed repository's ring. Huge seqnos, one name many times, segments past
// the volume group and versions of other groups must all end in bounded time.
#include <cstdint>
#include <string>

#include "lvm/metadata_capture.h"
#include "lvm/metadata_ring.h"
#include "lvm/volume_history.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MetadataRing ring = FindRingVersions(std::string(reinterpret_cast<const char*>(data), size));
    StorageRepositoryInfo newest;
    newest.firstSector = 2048;
    if (!ring.versions.empty()) {
        std::string error;
        ParseCopyTree(ring.Text(ring.versions.back()), newest.metadata, error);
    }
    for (bool destroyed : {false, true}) {
        VolumeHistory history = ReadVolumeHistory(ring, newest, destroyed);
        for (const DeletedVolume& d : history.deleted) {
            (void)OverwrittenText(d.overwritten);
            (void)VersionText(d.seqno, d.creationTime);
        }
    }
    return 0;
}
