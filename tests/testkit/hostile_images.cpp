/*
 * Lays out drive images in memory and writes them into sparse files, so that large areas cost
 * little disk. The two ring writers fill a VgSpec, have PhysicalVolumeHead turn it into the
 * drive's first bytes and hand those to WriteDrive; the second may patch the header in between.
 * The chain writer builds a QCOW2 header for each image and leaves the placing to
 * LayLvmRepository. Volume names come from counters through ChainUuid, so the images are
 * repeatable.
 */
#include "testkit/hostile_images.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "lvm/lvm_crc.h"
#include "lvm/metadata_writer.h"
#include "storage/bytes.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"

namespace corvanta::testkit {

namespace {

const std::string kGroup = "VG_XenStorage-7a6b5c4d-3e2f-4101-8213-a4b5c6d7e8f9";
constexpr uint64_t kAreaOffset = 4096;  // where PhysicalVolumeHead puts the area

}  // namespace

// The upper 32 bits fill the first group and the lower 48 the last, so 1 gives
// 00000000-0000-4000-8000-000000000001.
std::string ChainUuid(uint64_t n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08llx-0000-4000-8000-%012llx", (unsigned long long)(n >> 32),
                  (unsigned long long)(n & 0xFFFFFFFFFFFFull));
    return text;
}

namespace {

std::string Uuid(uint64_t n) { return ChainUuid(n); }

// The physical volume's data begins behind the area, on a MiB.
uint64_t PeStartFor(uint64_t areaBytes) { return ((kAreaOffset + areaBytes) / 512 + 2047) / 2048 * 2048; }

void WriteDrive(const std::string& path, const std::vector<uint8_t>& head, uint64_t sectors) {
    MakeSparseFile(path, sectors * 512);
    WriteAt(path, 0, head);
}

// The area's header made to locate `copy` at `offset` of the area (its text written there).
void LocateCopy(std::vector<uint8_t>& head, uint64_t offset, const std::string& copy) {
    std::span<uint8_t> area(head.data() + kAreaOffset, head.size() - kAreaOffset);
    std::memcpy(area.data() + offset, copy.data(), copy.size());
    std::span<const uint8_t> bytes(area.data() + offset, copy.size());
    WriteLe(area, 40, 8, offset);
    WriteLe(area, 48, 8, copy.size());
    // Both checksums follow the bytes they cover: first the copy's text, then the header from byte
    // 4 to 511, which takes in the three fields just written and so has to be last.
    WriteLe(area, 56, 4, LvmCrc(bytes));
    WriteLe(area, 0, 4, LvmCrc(area.subspan(4, 508)));
}

}  // namespace

int WriteVersionsRing(const std::string& path, uint64_t areaBytes, int volumesPerVersion, bool ownExtents) {
    VgSpec vg;
    vg.name = kGroup;
    vg.peStart = PeStartFor(areaBytes);
    // Both counters run on across calls of the lambda, which is what gives each version new ids.
    // Extent 0 belongs to MGT, so the others start at 1.
    uint64_t fresh = 1, nextExtent = 1;
    auto version = [&](uint32_t seqno) {
        vg.seqno = seqno;
        vg.volumes = {{"MGT", {{0, 1, 0}}}};
        for (int j = 0; j < volumesPerVersion; ++j, ++fresh)
            vg.volumes.push_back({"VHD-" + Uuid(fresh), {{0, 1, ownExtents ? nextExtent++ : 1}}, {}, LvmId(fresh + 1000)});
        return MetadataText(vg);
    };
    // As many older versions as the area holds beside the newest.
    std::vector<std::string> older;
    uint64_t used = 512;
    // This call only measures a version's text; the counters it moved are set back below. The area
    // must be larger than the amount subtracted, since the arithmetic is unsigned.
    const uint64_t room = areaBytes - 2 * (version(1).size() + 1024);
    fresh = 1;
    nextExtent = 1;
    while (true) {
        std::string text = version(uint32_t(older.size() + 1));
        const uint64_t bytes = (text.size() + 1 + 511) / 512 * 512;
        if (used + bytes > room) break;
        used += bytes;
        older.push_back(std::move(text));
    }
    // Called for its effect on vg, which goes to PhysicalVolumeHead as the newest version.
    // nextExtent is final only now, so the drive's size is worked out after it.
    version(uint32_t(older.size() + 1));
    vg.deviceSectors = vg.peStart + (nextExtent + 2) * uint64_t(vg.extentSize);
    WriteDrive(path, PhysicalVolumeHead(vg, areaBytes, older), vg.deviceSectors);
    return int(older.size()) + 1;
}

std::string RingOf(const std::vector<std::string>& texts, size_t tail) {
    std::string region;
    for (const std::string& t : texts) {
        region += t;
        region.append(512 - region.size() % 512, '\0');
    }
    region.append(tail, '\0');
    return region;
}

std::string StartsRegion(const std::string& first, uint64_t bytes) {
    std::string region = first;
    region.append((first.size() + 1 + 511) / 512 * 512 - first.size(), '\0');
    // Stops when no whole sector fits: after a first text of 700 bytes, padded to 1024, a limit of
    // 4096 takes six starts.
    for (uint64_t k = 1; region.size() + 512 <= bytes; ++k) {
        std::string sector = kGroup + " {\nid = \"" + LvmId(1) + "\"\nseqno = " + std::to_string(k) + "\n";
        while (sector.size() < 512) sector += "a = 1\n";
        region.append(sector, 0, 512);
    }
    return region;
}

void WriteStartsRing(const std::string& path, uint64_t areaBytes, bool cutNewest) {
    VgSpec vg;
    vg.name = kGroup;
    vg.seqno = 1000000;
    vg.peStart = PeStartFor(areaBytes);
    vg.volumes = {{"MGT", {{0, 1, 0}}}, {"VHD-" + Uuid(1), {{0, 1, 1}}}};
    vg.deviceSectors = vg.peStart + 4 * uint64_t(vg.extentSize);
    std::vector<uint8_t> head = PhysicalVolumeHead(vg, areaBytes);
    const std::string newest = MetadataText(vg);
    // Behind the newest copy, to the area's end: a copy's start on every boundary.
    const std::string region = StartsRegion(newest, areaBytes - 512);
    std::memcpy(head.data() + kAreaOffset + 512, region.data(), region.size());
    if (cutNewest) {
        // For a newest text of 1000 bytes, 500 stay and the 524 up to the sector boundary at 1024
        // become spaces.
        std::string cut = newest.substr(0, newest.size() / 2);
        LocateCopy(head, 512, cut);
        // What followed the cut copy is no NUL either.
        std::memset(head.data() + kAreaOffset + 512 + cut.size(), ' ', (newest.size() + 1 + 511) / 512 * 512 - cut.size());
    }
    WriteDrive(path, head, vg.deviceSectors);
}

std::vector<uint8_t> Qcow2ChainImage(int index, uint32_t l1Entries, uint32_t clusterBits, uint64_t virtualBytes,
                                     const std::string& sr) {
    const uint64_t cluster = uint64_t(1) << clusterBits;
    // The table goes on the first cluster boundary at or after 4096: 65536 for 16 cluster bits,
    // 4096 for 9. The returned bytes stop there, so the zero entries take no memory.
    const uint64_t l1At = (4096 + cluster - 1) / cluster * cluster;
    std::vector<uint8_t> h(size_t(l1At), 0);
    std::span<uint8_t> s(h);
    WriteBe(s, 0, 4, 0x514649FB);
    WriteBe(s, 4, 4, 3);
    if (index > 0) {
        // Image i is named with ChainUuid(i + 1), so ChainUuid(index) names the image before this
        // one.
        const std::string backing = "/dev/VG_XenStorage-" + sr + "/QCOW2-" + ChainUuid(uint64_t(index));
        std::memcpy(h.data() + 512, backing.data(), backing.size());
        WriteBe(s, 8, 8, 512);
        WriteBe(s, 16, 4, backing.size());
    }
    WriteBe(s, 20, 4, clusterBits);
    WriteBe(s, 24, 8, virtualBytes);
    WriteBe(s, 36, 4, l1Entries);
    WriteBe(s, 40, 8, l1At);
    WriteBe(s, 96, 4, 4);     // refcount order
    WriteBe(s, 100, 4, 104);  // header length; no extensions (the backing format is probed)
    return h;
}

void WriteQcow2Chain(const std::string& path, int images, uint32_t l1Entries, uint32_t clusterBits, uint64_t virtualBytes) {
    const std::string sr = "5d4c3b2a-1f0e-4d9c-8b7a-695847362514";
    std::vector<VolumeContent> volumes = {{"MGT", std::vector<uint8_t>(4096, 0)}};
    for (int i = 0; i < images; ++i) {
        VolumeContent v{"QCOW2-" + ChainUuid(uint64_t(i) + 1), Qcow2ChainImage(i, l1Entries, clusterBits, virtualBytes, sr)};
        // The extents must cover the table too, though its bytes are not in v. With 65536 bytes of
        // header and 1048576 entries that is 8454144 bytes, rounded up to 3 extents of 4 MiB.
        const uint64_t bytes = v.bytes.size() + uint64_t(l1Entries) * 8;
        v.extents = (bytes + (4ull << 20) - 1) / (4ull << 20);
        volumes.push_back(std::move(v));
    }
    LayLvmRepository(path, "VG_XenStorage-" + sr, volumes);
}

}  // namespace corvanta::testkit
