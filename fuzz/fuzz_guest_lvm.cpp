// A guest's own LVM on a partition, as a hostile disk holds it: the label, the
// metadata, its volume group and the volumes' maps, then a volume's first sectors.
#include "fuzz_guest.h"
#include "lvm/guest_volume_group.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::GuestInput input(data, size);
    GuestVolumeGroup group = ReadGuestVolumeGroup(input.drive.get(), size / 512 ? size / 512 - 1 : 0);
    uint8_t sector[512];
    for (const GuestLogicalVolume& volume : group.volumes)
        for (uint64_t s = 0; s < 8; ++s) volume.map.ReadSector(input.drive.get(), s, sector);
    return 0;
}
