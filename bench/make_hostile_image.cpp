// make_hostile_image SHAPE DISK [SIZE]: writes a drive laid to cost a reader, as the
// tests write it, at the size given (the benchmark's full sizes by default):
//   versions-one-extent [AREA_MIB=64]   versions-own-extents [AREA_MIB=64]
//   starts [AREA_MIB=64]                starts-cut [AREA_MIB=16]
//   qcow2-chain [IMAGES=34]             (each with an L1 table of 4 Mi entries)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/hostile_images.h"

int main(int argc, char** argv) {
    using namespace corvanta::testkit;
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_hostile_image SHAPE DISK [SIZE]\n");
        return 2;
    }
    const std::string shape = argv[1], disk = argv[2];
    auto size = [&](long fallback) { return argc == 4 ? std::atol(argv[3]) : fallback; };
    if (shape == "versions-one-extent" || shape == "versions-own-extents") {
        int n = WriteVersionsRing(disk, uint64_t(size(64)) << 20, 100, shape == "versions-own-extents");
        std::printf("%d versions of 100 volumes\n", n);
    } else if (shape == "starts" || shape == "starts-cut") {
        WriteStartsRing(disk, uint64_t(size(shape == "starts" ? 64 : 16)) << 20, shape == "starts-cut");
    } else if (shape == "qcow2-chain") {
        WriteQcow2Chain(disk, int(size(34)), 4u << 20);
    } else {
        std::fprintf(stderr, "unknown shape %s\n", shape.c_str());
        return 2;
    }
    return 0;
}
