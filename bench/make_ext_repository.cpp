// make_ext_repository DISK FSIMAGE: writes a drive (no partition table) holding an
// EXT repository whose one volume is FSIMAGE, for the benchmark scripts.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lvm/metadata_writer.h"

using namespace corvanta;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_ext_repository DISK FSIMAGE\n");
        return 2;
    }
    std::ifstream fsImage(argv[2], std::ios::binary | std::ios::ate);
    if (!fsImage) return 1;
    const uint64_t fsBytes = uint64_t(fsImage.tellg());
    VgSpec vg;
    vg.name = "XSLocalEXT-5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a";
    const uint64_t extents = (fsBytes / 512 + vg.extentSize - 1) / vg.extentSize;
    vg.deviceSectors = vg.peStart + extents * vg.extentSize;
    vg.volumes.push_back({"5f2c8a1e-3b4d-4c6e-8f0a-1b2c3d4e5f6a", {{0, extents, 0}}});
    std::vector<uint8_t> head = PhysicalVolumeHead(vg);
    std::fstream disk(argv[1], std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    disk.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    // The file system at pe_start, a MiB at a time (holes stay holes where it was sparse).
    fsImage.seekg(0);
    std::vector<char> buffer(1 << 20);
    uint64_t at = vg.peStart * 512;
    while (fsImage) {
        fsImage.read(buffer.data(), std::streamsize(buffer.size()));
        std::streamsize n = fsImage.gcount();
        if (n <= 0) break;
        bool zero = true;
        for (std::streamsize i = 0; i < n && zero; ++i) zero = buffer[size_t(i)] == 0;
        if (!zero) {
            disk.seekp(std::streamoff(at));
            disk.write(buffer.data(), n);
        }
        at += uint64_t(n);
    }
    disk.close();
    std::FILE* f = std::fopen(argv[1], "r+b");
    if (!f) return 1;
    // The drive's full length: the volume group's device.
    if (std::fseek(f, long(vg.deviceSectors * 512 - 1), SEEK_SET) == 0) {
        int c = std::fgetc(f);
        std::fseek(f, long(vg.deviceSectors * 512 - 1), SEEK_SET);
        std::fputc(c == EOF ? 0 : c, f);
    }
    std::fclose(f);
    return 0;
}
