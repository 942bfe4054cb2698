// make_md_members IMAGE OUTDIR [CHUNK_SECTORS]: the image as the four members of an
// md RAID5 (left-symmetric, metadata 1.2), OUTDIR/member0.img … member3.img.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/md_members.h"
#include "testkit/temp_dir.h"

using namespace corvanta::testkit;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_md_members IMAGE OUTDIR [CHUNK_SECTORS]\n");
        return 2;
    }
    MdSpec spec{5, 2, 4, argc > 3 ? uint32_t(std::strtoul(argv[3], nullptr, 10)) : 1024u, 2};
    std::vector<uint8_t> image = ReadAll(argv[1]);
    const size_t stripe = size_t(spec.chunkSectors) * 512 * 3;
    image.resize((image.size() + stripe - 1) / stripe * stripe, 0);
    const auto members = MdMemberImages(spec, image);
    for (size_t r = 0; r < members.size(); ++r)
        WriteAt(std::string(argv[2]) + "/member" + std::to_string(r) + ".img", 0, members[r]);
    return 0;
}
