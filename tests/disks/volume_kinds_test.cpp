// What a volume's or file's name says it holds, and the QCOW2 header's few fields.

#include <gtest/gtest.h>

#include "disks/qcow2_header.h"
#include "disks/volume_kinds.h"
#include "storage/bytes.h"

using namespace corvanta;

namespace {

const std::string kUuid = "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0";

// A UUID after the prefix matters for some names only: "VHD-a" is still a VHD, while
// "LV-not-a-uuid" stays unknown. Either the name or the tag can mark a journal: "inflate_" comes
// without a tag, and "mystery" has nothing but its tag.
TEST(VolumeKinds, NamesTellWhatAVolumeHolds) {
    struct Case {
        std::string name;
        std::vector<std::string> tags;
        VolumeKind kind;
    } cases[] = {
        {"VHD-" + kUuid, {}, VolumeKind::kVhd},
        {"VHD-a", {}, VolumeKind::kVhd},  // looked inside, as every volume always was
        {"LV-" + kUuid, {}, VolumeKind::kRaw},
        {"LV-" + kUuid, {"hidden"}, VolumeKind::kRaw},
        {"LV-not-a-uuid", {}, VolumeKind::kUnknown},  // never guessed into a disk
        {"QCOW2-" + kUuid, {}, VolumeKind::kQcow2},
        {"VHD-OLD_" + kUuid, {}, VolumeKind::kOldCopy},
        {"jvhd_" + kUuid, {"jvhd"}, VolumeKind::kResizeJournal},
        {"coalesce_" + kUuid + "_1", {"journaler"}, VolumeKind::kJournal},
        {"inflate_" + kUuid + "_4194304", {}, VolumeKind::kJournal},
        {"mystery", {"journaler"}, VolumeKind::kJournal},
        {kUuid + ".cbtlog", {}, VolumeKind::kChangeLog},
        {"MGT", {}, VolumeKind::kMetadata},
        {"swap", {}, VolumeKind::kUnknown},
        {"", {}, VolumeKind::kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyVolume(c.name, c.tags), c.kind) << c.name;

    // Files follow other rules than volumes: ".vhd" is enough whatever stands before it, but
    // ".raw" needs a UUID, so "disk.raw" stays unknown. The "OLD_" prefix outweighs the ".vhd"
    // ending.
    struct FileCase {
        std::string name;
        VolumeKind kind;
    } files[] = {
        {kUuid + ".vhd", VolumeKind::kVhd},
        {"anything.vhd", VolumeKind::kVhd},
        {kUuid + ".raw", VolumeKind::kRaw},
        {"disk.raw", VolumeKind::kUnknown},
        {kUuid + ".qcow2", VolumeKind::kQcow2},
        {"OLD_" + kUuid + ".vhd", VolumeKind::kOldCopy},
        {".journal-" + kUuid, VolumeKind::kResizeJournal},
        {kUuid + ".cbtlog", VolumeKind::kChangeLog},
        {"notes.txt", VolumeKind::kUnknown},
    };
    for (const auto& f : files) EXPECT_EQ(ClassifyFile(f.name), f.kind) << f.name;
}

TEST(VolumeKinds, TheDiskUuidAndItsResizeJournal) {
    EXPECT_EQ(UuidOfLocation("LV-" + kUuid), kUuid);
    EXPECT_EQ(UuidOfLocation("VHD-OLD_" + kUuid), kUuid);
    EXPECT_EQ(UuidOfLocation("1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0.raw"), kUuid);
    EXPECT_EQ(UuidOfLocation("MGT"), "");
    // The flag picks the form, true for a file and false for a volume. Both are built from the
    // UUID, so a name without one, such as "scratch", gives an empty string.
    EXPECT_EQ(ResizeJournalName("VHD-" + kUuid, false), "jvhd_" + kUuid);
    EXPECT_EQ(ResizeJournalName(kUuid + ".vhd", true), ".journal-" + kUuid);
    EXPECT_EQ(ResizeJournalName("scratch", false), "");
}

// A parent named in every form hosts write: the canonical /dev/mapper name with each
// "-" inside a name doubled (the header holds its base name, the locators paths),
// the older volume name, and files.
TEST(VolumeKinds, TheUuidAParentNameNames) {
    // The single "-" before "LV" parts group from volume, and "--" stands for "-" within either,
    // so the volume here is "LV-1b2c3d4e-5f60-...". The group has a UUID of its own, 5e1f0c2a-...,
    // which must not be taken for the disk's.
    const std::string canonical = "VG_XenStorage--5e1f0c2a--7b3d--4e9f--8a6b--1c2d3e4f5a6b-LV--1b2c3d4e--5f60--4172--8394--a5b6c7d8e9f0";
    struct Case {
        std::string name, uuid;
    } cases[] = {
        {canonical, kUuid},
        {"file://./" + canonical, kUuid},
        {".\\" + canonical, kUuid},
        {"/dev/mapper/" + canonical, kUuid},
        {"VG_XenStorage--5e1f0c2a--7b3d--4e9f--8a6b--1c2d3e4f5a6b-VHD--1b2c3d4e--5f60--4172--8394--a5b6c7d8e9f0", kUuid},
        {"LV-" + kUuid, kUuid},
        {"/dev/VG_XenStorage-5e1f0c2a-7b3d-4e9f-8a6b-1c2d3e4f5a6b/LV-" + kUuid, kUuid},
        {"1B2C3D4E-5F60-4172-8394-A5B6C7D8E9F0.raw", kUuid},
        {"./" + kUuid + ".vhd", kUuid},
        {"VG_XenStorage--5e1f0c2a-LV--not-a-uuid", ""},
        {"LV-" + kUuid + "x", ""},
        {"parent.vhd", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UuidOfParentName(c.name), c.uuid) << c.name;
}

// The arguments are not in field order: the backing name's offset and size lie at bytes 8 and 16,
// before the cluster bits at 20 and the virtual size at 24. Whatever is not written stays zero.
std::vector<uint8_t> Header(uint32_t version, uint32_t clusterBits, uint64_t size, uint64_t backingAt,
                            uint32_t backingSize) {
    std::vector<uint8_t> h(512, 0);
    WriteBe(h, 0, 4, kQcow2Magic);
    WriteBe(h, 4, 4, version);
    WriteBe(h, 8, 8, backingAt);
    WriteBe(h, 16, 4, backingSize);
    WriteBe(h, 20, 4, clusterBits);
    WriteBe(h, 24, 8, size);
    return h;
}

TEST(Qcow2Header, DecodesWhatItCanAndRefusesTheRest) {
    // The backing name takes bytes 512 to 521, past the 512 bytes handed over but inside the 1 MiB
    // image, so it is the image's size that bounds it. A virtual size of 8 MiB in a 1 MiB image is
    // no error.
    Qcow2Header ok = DecodeQcow2Header(Header(3, 16, 8 << 20, 512, 10), 1 << 20);
    EXPECT_TRUE(ok.valid) << ok.problem;
    EXPECT_EQ(ok.virtualSize, 8u << 20);
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t imageBytes;
        const char* problem;
    } bad[] = {
        {std::vector<uint8_t>(16, 0), 1 << 20, "shorter"},
        {std::vector<uint8_t>(512, 0), 1 << 20, "magic"},
        {Header(1, 16, 1, 0, 0), 1 << 20, "version"},
        {Header(3, 30, 1, 0, 0), 1 << 20, "cluster"},
        {Header(3, 16, 1, 1 << 20, 10), 1 << 20, "outside"},            // name past the image's end
        {Header(3, 16, 1, 512, 5000), 1 << 20, "outside"},              // longer than the format allows
        {Header(3, 16, 1, UINT64_MAX - 2, 10), UINT64_MAX, "outside"},  // offset + size overflows
    };
    // The all-zero buffers break later rules too, so their messages pin the order: length before
    // magic, magic before version. In the last row UINT64_MAX - 2 + 10 wraps to 7, which a plain
    // sum checked against the image's size would let through.
    for (const auto& c : bad) {
        Qcow2Header h = DecodeQcow2Header(c.bytes, c.imageBytes);
        EXPECT_FALSE(h.valid);
        EXPECT_NE(h.problem.find(c.problem), std::string::npos) << h.problem;
    }
}

}  // namespace
