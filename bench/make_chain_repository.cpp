// make_chain_repository DISK [MIB]: writes a drive (no partition table) holding an
// LVM repository with a chain of three VHDs of MIB MiB (512 by default): a dynamic
// base with every block written, a child and a grandchild that each hold every
// other 4 KiB of every block (shifted by 2 KiB in the grandchild), for the benchmark
// of raw exports through a chain.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lvm/metadata_writer.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_chain_repository DISK [MIB]\n");
        return 2;
    }
    const uint64_t bytes = uint64_t(argc > 2 ? std::atoi(argv[2]) : 512) << 20;
    VgSpec vg;
    vg.name = "VG_XenStorage-1c2d3e4f-5061-7283-94a5-b6c7d8e9f0a1";
    const uint64_t extentBytes = uint64_t(vg.extentSize) * 512;
    const uint64_t extentsEach = (bytes + (8u << 20) + extentBytes - 1) / extentBytes;  // data, table, bitmaps
    // The first volume in name order is never a disk (on a host it is MGT).
    vg.deviceSectors = vg.peStart + (3 * extentsEach + 1) * vg.extentSize;
    vg.volumes.push_back({"MGT", {{0, 1, 3 * extentsEach}}});
    std::ofstream disk(argv[1], std::ios::binary | std::ios::trunc);
    Guid16 parent{};
    std::vector<uint8_t> data(4096);
    for (int level = 0; level < 3; ++level) {
        char name[64];
        std::snprintf(name, sizeof name, "VHD-%08d-0000-4000-8000-000000000000", level);
        vg.volumes.push_back({name, {{0, extentsEach, uint64_t(level) * extentsEach}}});
        VhdImageSpec spec;
        spec.virtualSize = bytes;
        spec.uniqueId = RandomGuid();
        if (level > 0) {
            spec.diskType = 4;
            spec.parentUniqueId = parent;
        }
        parent = spec.uniqueId;
        VhdBuilder builder(spec);
        const uint64_t step = level == 0 ? 4096 : 8192, shift = level == 2 ? 2048 : 0;
        const uint64_t length = 4096;
        for (uint64_t at = shift; at + length <= bytes; at += step) {
            for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(at / 4096 + i * (level + 1));
            builder.WriteSectors(at / 512, std::span<const uint8_t>(data.data(), size_t(length)));
        }
        std::vector<uint8_t> image = builder.Build();
        disk.seekp(std::streamoff((vg.peStart + uint64_t(level) * extentsEach * vg.extentSize) * 512));
        disk.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    std::vector<uint8_t> head = PhysicalVolumeHead(vg);
    disk.seekp(0);
    disk.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    disk.seekp(std::streamoff(vg.deviceSectors * 512 - 1));
    disk.put(0);
    return 0;
}
