// Writes the seed corpora of the fuzz harnesses from our own writers and slices
// of the real inputs in tests/fixtures: make_seeds FIXTURES OUTPUT-FOLDER.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "lvm/lvm_crc.h"
#include "lvm/metadata_writer.h"
#include "storage/bytes.h"
#include "vhd/vhd_writer.h"

using namespace corvanta;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A small physical volume: an 8 KiB metadata area, extents of 16 sectors.
VgSpec SmallVg(int volumes) {
    VgSpec vg;
    vg.name = "VG_XenStorage-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
    vg.extentSize = 16;
    vg.peStart = 64;
    vg.deviceSectors = 64 + 16 * uint64_t(volumes + 2);
    vg.volumes.push_back({"MGT", {{0, 1, 0}}});
    for (int i = 0; i < volumes; ++i)
        vg.volumes.push_back({"VHD-" + std::to_string(i), {{0, 1, uint64_t(i + 1)}}});
    return vg;
}

std::vector<uint8_t> TinyVhd(uint32_t type, Guid16 id, Guid16 parent) {
    VhdImageSpec spec;
    spec.virtualSize = 64 << 10;
    spec.blockSize = 4096;
    spec.diskType = type;
    spec.uniqueId = id;
    spec.parentUniqueId = parent;
    VhdBuilder b(spec);
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x83;
    WriteLe(mbr, 446 + 8, 4, 16);
    WriteLe(mbr, 446 + 12, 4, 100);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    b.WriteSectors(0, mbr);
    return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    fs::path fixtures = argv[1], out = argv[2];

    // Partition tables: an MBR with an extended chain, a protective MBR with a GPT.
    std::vector<uint8_t> mbr(64 * 512, 0);
    auto entry = [&](uint64_t sector, int i, uint8_t type, uint32_t first, uint32_t count) {
        size_t at = size_t(sector) * 512 + 446 + 16 * size_t(i);
        mbr[at + 4] = type;
        WriteLe(mbr, at + 8, 4, first);
        WriteLe(mbr, at + 12, 4, count);
        mbr[sector * 512 + 510] = 0x55;
        mbr[sector * 512 + 511] = 0xAA;
    };
    entry(0, 0, 0x83, 2048, 100);
    entry(0, 1, 0x05, 10, 40);
    entry(10, 0, 0x8E, 2, 5);
    entry(10, 1, 0x05, 20, 10);
    entry(30, 0, 0x07, 2, 5);
    Write(out / "partition_table", "mbr-extended", mbr);
    std::vector<uint8_t> gpt(40 * 512, 0);
    gpt[446 + 4] = 0xEE;
    gpt[510] = 0x55;
    gpt[511] = 0xAA;
    std::memcpy(gpt.data() + 512, "EFI PART", 8);
    for (int i = 0; i < 3; ++i) {
        WriteLe(gpt, 1024 + 128 * size_t(i) + 32, 8, 34 + 10 * uint64_t(i));
        WriteLe(gpt, 1024 + 128 * size_t(i) + 40, 8, 43 + 10 * uint64_t(i));
        gpt[1024 + 128 * size_t(i)] = uint8_t(0xAF + i);
    }
    Write(out / "partition_table", "gpt", gpt);

    // Metadata texts: lvm2's own backups and our writer's text.
    for (const char* name : {"sr-ring", "sr-fresh", "ext-sr", "sr-split"})
        Write(out / "metadata_reader", name, Read(fixtures / "lvm" / (std::string(name) + ".vgcfg.txt")));
    Write(out / "metadata_reader", "writer", Text("{" + MetadataText(SmallVg(3)) + "\n}\n"));

    // Physical volumes: ours with a small area, and a real one cut to its newest copies.
    VgSpec vg = SmallVg(3);
    std::vector<uint8_t> pv = PhysicalVolumeHead(vg, 8192);
    pv.resize(size_t(vg.deviceSectors) * 512);
    Guid16 parent{};
    parent[0] = 1;
    Guid16 child{};
    child[0] = 2;
    auto base = TinyVhd(3, parent, {});
    auto diff = TinyVhd(4, child, parent);
    std::copy(diff.begin(), diff.end(), pv.begin() + (64 + 16) * 512);
    std::copy(base.begin(), base.end(), pv.begin() + (64 + 48) * 512);
    Write(out / "lvm_capture", "writer-pv", pv);
    Write(out / "sibling_readers", "writer-pv", [&] {
        std::string args = "1 VHD000.img /o/VHD000.img dynamic 0 1 1 0 80 16";
        std::vector<uint8_t> bytes = {uint8_t(args.size())};
        bytes.insert(bytes.end(), args.begin(), args.end());
        bytes.insert(bytes.end(), pv.begin(), pv.end());
        return bytes;
    }());
    std::vector<uint8_t> fresh = Read(fixtures / "lvm" / "sr-fresh.pv");
    fresh.resize(std::min<size_t>(fresh.size(), 16384));
    WriteLe(fresh, 512 + 112, 8, 16384 - 4096);  // the area shrunk to what is kept
    WriteLe(fresh, 4096 + 32, 8, 16384 - 4096);
    WriteLe(fresh, 4096, 4, LvmCrc(std::span(fresh).subspan(4096 + 4, 508)));
    Write(out / "lvm_capture", "sr-fresh-cut", fresh);

    // VHDs: a dynamic image and a differencing one over it.
    std::vector<uint8_t> vhdSeed(8, 0);
    WriteLe(vhdSeed, 0, 8, (diff.size() + 511) / 512);
    vhdSeed.insert(vhdSeed.end(), diff.begin(), diff.end());
    vhdSeed.insert(vhdSeed.end(), base.begin(), base.end());
    Write(out / "vhd", "diff-over-base", vhdSeed);
    std::vector<uint8_t> plain(8, 0);
    plain.insert(plain.end(), base.begin(), base.end());
    Write(out / "vhd", "dynamic", plain);

    // A range holding two images, one across a 16-sector chunk edge.
    std::vector<uint8_t> range(64 * 512, 0);
    std::copy(base.begin(), base.end(), range.begin() + 3 * 512);
    std::copy(diff.begin(), diff.end(), range.begin() + 30 * 512);
    Write(out / "full_scan", "two-images", range);
    return 0;
}
