// Every version a metadata ring holds, and the deleted volumes they give: found by
// LVM's own volume id (a rename keeps it), described by the newest version that
// lists them, with what later versions gave to other volumes cut out.

#include <gtest/gtest.h>

#include "lvm/metadata_capture.h"
#include "lvm/metadata_ring.h"
#include "lvm/metadata_writer.h"
#include "lvm/volume_history.h"
#include "testkit/hostile_images.h"

using namespace corvanta;

namespace {

const std::string kGroup = "VG_XenStorage-0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";

LvSpec Lv(const std::string& name, uint64_t first, uint64_t count, uint64_t seed) {
    return LvSpec{name, {{0, count, first}}, {}, LvmId(seed)};
}

std::string Version(uint32_t seqno, std::vector<LvSpec> volumes, const std::string& group = kGroup, uint64_t groupSeed = 1) {
    VgSpec vg;
    vg.name = group;
    vg.id = LvmId(groupSeed);
    vg.seqno = seqno;
    vg.deviceSectors = 2048 + 8192 * 16;
    vg.volumes = std::move(volumes);
    return MetadataText(vg);
}

// The texts one after the other on 512-byte boundaries, as lvm2 writes its ring.
std::string Ring(const std::vector<std::string>& texts) { return testkit::RingOf(texts, 4096); }

StorageRepositoryInfo Newest(const std::string& text) {
    StorageRepositoryInfo r;
    std::string error;
    EXPECT_TRUE(ParseCopyTree(text, r.metadata, error)) << error;
    return r;
}

struct History : ::testing::Test {
    LvSpec mgt = Lv("MGT", 0, 1, 10), a = Lv("VHD-a", 1, 2, 11), b = Lv("VHD-b", 3, 3, 12), c = Lv("VHD-c", 6, 1, 13),
           d = Lv("VHD-d", 4, 1, 14);
    std::vector<std::string> versions = {
        Version(1, {mgt, a, b}), Version(2, {mgt, a, b, c}), Version(3, {mgt, a, c}), Version(4, {mgt, a, c, d}),
        // A rename keeps the volume's id: not a deletion.
        Version(5, {mgt, Lv("VHD-a-renamed", 1, 2, 11), c, d})};
};

TEST_F(History, ADeletedVolumeIsDescribedByTheLastVersionThatListsItLessWhatWasGivenAway) {
    MetadataRing ring = FindRingVersions(Ring(versions));
    ASSERT_EQ(ring.versions.size(), 5u);
    EXPECT_EQ(ring.skipped, 0u);
    VolumeHistory h = ReadVolumeHistory(ring, Newest(versions.back()), false);
    ASSERT_EQ(h.deleted.size(), 1u);
    const DeletedVolume& gone = h.deleted[0];
    EXPECT_EQ(gone.facts.name, "VHD-b");
    EXPECT_EQ(gone.seqno, 2u);
    EXPECT_TRUE(gone.uncertain.empty()) << gone.uncertain;
    ASSERT_EQ(gone.overwritten.size(), 1u);
    EXPECT_EQ(OverwrittenText(gone.overwritten), "sectors 8192-16383: overwritten since version 4 by VHD-d");
    uint64_t drive = 0;
    EXPECT_TRUE(gone.facts.map.Map(0, drive));
    EXPECT_EQ(drive, 2048u + 3 * 8192);
    EXPECT_FALSE(gone.facts.map.Map(8192, drive));
    EXPECT_TRUE(gone.facts.map.Map(16384, drive));
    EXPECT_EQ(drive, 2048u + 5 * 8192);
    EXPECT_EQ(gone.facts.sectors, 3u * 8192);
}

TEST_F(History, VersionsMissingAfterItMakeItsExtentsUncertain) {
    versions.erase(versions.begin() + 2);  // seqno 3 lost
    VolumeHistory h = ReadVolumeHistory(FindRingVersions(Ring(versions)), Newest(versions.back()), false);
    ASSERT_EQ(h.deleted.size(), 1u);
    EXPECT_NE(h.deleted[0].uncertain.find("versions 3 that followed"), std::string::npos) << h.deleted[0].uncertain;
}

TEST_F(History, AGroupMadeOverAnOlderOneMakesEveryOldVolumeDeleted) {
    // The ring of a repository made again over an older one still holds its text.
    std::vector<std::string> texts = {Version(7, {Lv("MGT", 0, 1, 50), Lv("VHD-x", 8, 2, 51), Lv("VHD-y", 2, 1, 52)},
                                              "VG_XenStorage-99999999-4f50-6172-8394-a5b6c7d8e9f0", 40)};
    texts.insert(texts.end(), versions.begin(), versions.end());
    VolumeHistory h = ReadVolumeHistory(FindRingVersions(Ring(texts)), Newest(versions.back()), false);
    ASSERT_EQ(h.deleted.size(), 4u);  // B, then the old group's MGT, VHD-y and VHD-x
    EXPECT_FALSE(h.deleted[0].otherGroup);
    for (size_t i = 1; i < 4; ++i) EXPECT_TRUE(h.deleted[i].otherGroup);
    const DeletedVolume& y = h.deleted[2];
    ASSERT_EQ(y.facts.name, "VHD-y");
    EXPECT_EQ(OverwrittenText(y.overwritten), "sectors 0-8191: overwritten by the repository made over it (version 1, VHD-a)");
    const DeletedVolume& x = h.deleted[3];
    ASSERT_EQ(x.facts.name, "VHD-x");
    EXPECT_TRUE(x.overwritten.empty());
}

TEST_F(History, ADestroyedRepositoryHasNoLiveVolume) {
    versions.push_back(Version(6, {}));  // vgremove: every volume gone in one version
    VolumeHistory h = ReadVolumeHistory(FindRingVersions(Ring(versions)), StorageRepositoryInfo{}, true);
    std::vector<std::string> names;
    for (const DeletedVolume& d : h.deleted) names.push_back(d.facts.name);
    EXPECT_EQ(names, (std::vector<std::string>{"MGT", "VHD-a-renamed", "VHD-d", "VHD-c", "VHD-b"}));
}

TEST(Ring, CopiesThatAreCutDamagedOrRepeatedAreSkippedOrKeptOnce) {
    std::string whole = Version(3, {Lv("VHD-a", 1, 2, 11)});
    std::string cut = Version(4, {Lv("VHD-a", 1, 2, 11)});
    cut.resize(cut.size() / 2);
    std::string region = Ring({Version(1, {}), whole, whole, cut});
    // A copy the ring's end cuts short: no NUL behind it.
    region += Version(5, {});
    region.resize(region.size() - 200);
    MetadataRing ring = FindRingVersions(region);
    ASSERT_EQ(ring.versions.size(), 2u);
    EXPECT_EQ(ring.versions[0].seqno, 1u);
    EXPECT_EQ(ring.versions[1].seqno, 3u);
    EXPECT_EQ(ring.skipped, 2u);
}

}  // namespace
