// make_lvm_repository N DISK: writes a drive (no partition table) holding an LVM
// repository of N small VHDs, half of them differencing children of the one before
// (with VERSIONS, a metadata ring of that many versions),
// for the benchmark scripts.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "lvm_repository_image.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: make_lvm_repository N DISK [VERSIONS]\n");
        return 2;
    }
    std::vector<uint8_t> disk = corvanta::LvmRepositoryImage(std::atoi(argv[1]), argc == 4 ? std::atoi(argv[3]) : 1);
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));
    return 0;
}
