/*
 * Fills one buffer with a complete LVM drive. Each pass of the loop adds a volume to the group's
 * description and copies its VHD to the extent that entry names, so both must use the same extent
 * number. The metadata is made last, from the finished volume list.
 */
#include "lvm_repository_image.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "lvm/metadata_writer.h"
#include "vhd/vhd_writer.h"

namespace corvanta {

std::vector<uint8_t> LvmRepositoryImage(int images, int versions) {
    constexpr uint32_t kExtent = 32;  // sectors; one small image per extent
    // The metadata text of thousands of volumes needs a larger area than lvm2's
    // default: 8 MiB of area behind the label, the data after it.
    constexpr uint64_t kAreaBytes = 8u << 20;
    VgSpec vg;
    vg.name = "VG_XenStorage-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    vg.extentSize = kExtent;
    vg.peStart = 20480;
    // One extent more than there are images, because MGT takes extent 0 and image i sits at i + 1.
    vg.deviceSectors = vg.peStart + uint64_t(images + 1) * kExtent;
    vg.volumes.push_back({"MGT", {{0, 1, 0}}});
    std::vector<uint8_t> disk(size_t(vg.deviceSectors) * 512, 0);
    Guid16 previous{};
    for (int i = 0; i < images; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "VHD-%08d", i);
        vg.volumes.push_back({name, {{0, 1, uint64_t(i + 1)}}});
        VhdImageSpec spec;
        spec.virtualSize = 1 << 20;
        spec.blockSize = 4096;
        spec.uniqueId = RandomGuid();
        // Odd images take the one before as parent: 1 on 0, 3 on 2.
        if (i % 2 == 1) {
            spec.diskType = 4;
            spec.parentUniqueId = previous;
        }
        previous = spec.uniqueId;
        VhdBuilder builder(spec);
        builder.WriteSectors(8, std::vector<uint8_t>(512, uint8_t(i)));
        auto bytes = builder.Build();
        // Image 0 starts at sector 20480 + 32 = 20512. The copy checks no length, so a built VHD
        // must fit its 16 KiB extent.
        std::copy(bytes.begin(), bytes.end(), disk.begin() + long((vg.peStart + uint64_t(i + 1) * kExtent) * 512));
    }
    std::vector<std::string> older;
    VgSpec before = vg;
    before.volumes.push_back({"VHD-removed-1", {{0, 1, 1}}, {}, LvmId(999001)});
    before.volumes.push_back({"VHD-removed-2", {{0, 1, uint64_t(images)}}, {}, LvmId(999002)});
    // Three versions give older texts numbered 1 and 2, and the current one 3.
    for (int k = 1; k < versions; ++k) {
        before.seqno = uint32_t(k);
        older.push_back(MetadataText(before));
    }
    vg.seqno = uint32_t(std::max(versions, 1));
    auto head = PhysicalVolumeHead(vg, kAreaBytes, older);
    std::copy(head.begin(), head.end(), disk.begin());
    return disk;
}

}  // namespace corvanta
