// Rings laid to cost a reader: every 512-byte boundary a copy's start with no end
// before the ring's, and many versions whose volumes each take the extent of the
// one before. They must end with the right answer in one pass; the benchmark
// (bench/hostile_metadata.sh) holds the figures at full size.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "lvm/metadata_capture.h"
#include "lvm/metadata_copies.h"
#include "lvm/metadata_ring.h"
#include "lvm/metadata_writer.h"
#include "lvm/volume_history.h"
#include "testkit/hostile_images.h"

using namespace corvanta;

namespace {

const std::string kGroup = "VG_XenStorage-7a6b5c4d-3e2f-4101-8213-a4b5c6d7e8f9";

std::string Version(uint32_t seqno, std::vector<LvSpec> volumes) {
    VgSpec vg;
    vg.name = kGroup;
    vg.seqno = seqno;
    vg.extentSize = 8;
    vg.deviceSectors = 2048 + 8 * 4096;
    vg.volumes = std::move(volumes);
    return MetadataText(vg);
}

StorageRepositoryInfo Newest(const std::string& text) {
    StorageRepositoryInfo r;
    r.firstSector = 0;
    std::string error;
    EXPECT_TRUE(ParseCopyTree(text, r.metadata, error)) << error;
    return r;
}

TEST(HostileRing, StartsWithoutAnEndAreSkippedAndTheWholeCopyFound) {
    const std::string whole = Version(900000, {{"MGT", {{0, 1, 0}}}});
    // 8 MiB of starts: one search per start to the ring's end would read terabytes.
    const std::string region = testkit::StartsRegion(whole, 8u << 20);
    ASSERT_EQ(region.find('\0', whole.size() + 1 + 511), std::string::npos);
    MetadataRing ring = FindRingVersions(region);
    ASSERT_EQ(ring.versions.size(), 1u);
    EXPECT_EQ(ring.versions[0].seqno, 900000u);
    EXPECT_GT(ring.skipped, 0u);
    // The fallback for a cut newest copy: the whole one is older than the cut one's seqno.
    auto older = NewestWholeCopy(region, kGroup, 999999, std::string::npos);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->seqno, 900000u);
    // Without it, nothing: the starts are never whole.
    std::string cut = region;
    cut.replace(0, whole.size(), std::string(whole.size(), ' '));
    EXPECT_FALSE(NewestWholeCopy(cut, kGroup, 999999, std::string::npos));
}

TEST(HostileRing, AWordLongerThanANameStartsNoCopy) {
    std::string text(4096, 'v');
    text += " {\nid = \"x\"\n";
    EXPECT_FALSE(BeginsCopy(text, 0));
    EXPECT_TRUE(BeginsCopy(text, 4096 - 128));
}

// Every version lists fresh volumes on one extent, each removed by the next: each is
// overwritten since the version after its last, by a volume of that version.
TEST(HostileRing, VersionsOverOneExtentEachOverwrittenByTheNext) {
    constexpr int kVersions = 40, kVolumes = 20;
    std::vector<std::string> texts;
    std::map<std::string, uint32_t> lastOf;
    std::map<uint32_t, std::set<std::string>> namesOf;
    for (uint32_t seqno = 1, n = 0; seqno <= kVersions; ++seqno) {
        std::vector<LvSpec> volumes;
        for (int j = 0; j < kVolumes; ++j, ++n) {
            const std::string name = "VHD-" + std::to_string(n);
            volumes.push_back({name, {{0, 1, 1}}, {}, LvmId(n + 100)});
            lastOf[name] = seqno;
            namesOf[seqno].insert(name);
        }
        texts.push_back(Version(seqno, volumes));
    }
    VolumeHistory h = ReadVolumeHistory(FindRingVersions(testkit::RingOf(texts)), Newest(texts.back()), false);
    ASSERT_EQ(h.deleted.size(), size_t((kVersions - 1) * kVolumes));
    for (const DeletedVolume& d : h.deleted) {
        EXPECT_EQ(d.seqno, lastOf[d.facts.name]);
        ASSERT_EQ(d.overwritten.size(), 1u) << d.facts.name;
        EXPECT_EQ(d.overwritten[0].sinceSeqno, d.seqno + 1);
        EXPECT_TRUE(namesOf[uint32_t(d.seqno + 1)].count(d.overwritten[0].byVolume)) << d.overwritten[0].byVolume;
        EXPECT_EQ(d.overwritten[0].firstSector, 0u);
        EXPECT_EQ(d.overwritten[0].lastSector, 7u);
        EXPECT_TRUE(d.facts.map.Runs().empty() || d.facts.map.Runs()[0].driveStart == ImageRun::kHole);
    }
}

// Random histories against the rule itself: each sector of a deleted volume belongs
// to the first later version that gives it to another volume.
TEST(HostileRing, OverwrittenSectorsAreTheFirstLaterOwnersOfEachExtent) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        constexpr int kExtents = 24;
        struct Vol {
            std::string name, id;
            std::vector<LvSegmentSpec> segments;
        };
        std::vector<std::vector<Vol>> versions;
        std::vector<Vol> live;
        int made = 0;
        for (uint32_t seqno = 1; seqno <= 12; ++seqno) {
            // Drop some volumes, add some on random extents (overlaps allowed: the ring
            // of a damaged host can hold them).
            std::vector<Vol> next;
            for (const Vol& v : live)
                if (random() % 3) next.push_back(v);
            for (int k = int(random() % 3); k >= 0; --k) {
                Vol v{"VHD-" + std::to_string(made), LvmId(uint64_t(made) + 500), {}};
                ++made;
                uint64_t logical = 0;
                for (int s = 1 + int(random() % 2); s > 0; --s) {
                    const uint64_t count = 1 + random() % 3;
                    v.segments.push_back({logical, count, uint64_t(random() % (kExtents - 3))});
                    logical += count;
                }
                next.push_back(v);
            }
            live = next;
            versions.push_back(live);
        }
        std::vector<std::string> texts;
        for (size_t i = 0; i < versions.size(); ++i) {
            std::vector<LvSpec> specs;
            for (const Vol& v : versions[i]) specs.push_back({v.name, v.segments, {}, v.id});
            texts.push_back(Version(uint32_t(i + 1), specs));
        }
        VolumeHistory h = ReadVolumeHistory(FindRingVersions(testkit::RingOf(texts)), Newest(texts.back()), false);

        // The rule, extent by extent.
        std::set<std::string> liveIds;
        for (const Vol& v : versions.back()) liveIds.insert(v.id);
        std::map<std::string, std::vector<std::tuple<uint64_t, uint64_t, std::string>>> expected;  // logical extent, since, by
        for (size_t i = 0; i + 1 < versions.size(); ++i)
            for (const Vol& v : versions[i]) {
                bool later = false;
                for (size_t k = i + 1; k < versions.size() && !later; ++k)
                    for (const Vol& w : versions[k]) later |= w.id == v.id;
                if (later || liveIds.count(v.id) || expected.count(v.name)) continue;
                auto& runs = expected[v.name];
                for (const LvSegmentSpec& s : v.segments)
                    for (uint64_t e = 0; e < s.extentCount; ++e) {
                        const uint64_t physical = s.stripeExtent + e;
                        for (size_t k = i + 1; k < versions.size(); ++k) {
                            std::string by;
                            for (const Vol& w : versions[k])
                                for (const LvSegmentSpec& t : w.segments)
                                    if (physical >= t.stripeExtent && physical < t.stripeExtent + t.extentCount) by = w.name;
                            if (!by.empty()) {
                                runs.push_back({s.startExtent + e, k + 1, by});
                                break;
                            }
                        }
                    }
            }
        ASSERT_EQ(h.deleted.size(), expected.size()) << "round " << round;
        for (const DeletedVolume& d : h.deleted) {
            ASSERT_TRUE(expected.count(d.facts.name)) << d.facts.name;
            std::set<std::pair<uint64_t, uint64_t>> got, want;
            for (const OverwrittenRun& r : d.overwritten)
                for (uint64_t s = r.firstSector; s <= r.lastSector; s += 8) got.insert({s / 8, r.sinceSeqno});
            for (const auto& [extent, since, by] : expected[d.facts.name]) want.insert({extent, since});
            EXPECT_EQ(got, want) << "round " << round << ", " << d.facts.name;
        }
    }
}

}  // namespace
