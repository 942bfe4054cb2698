/*
 * Checks how a metadata copy is chosen by its seqno, how its volumes are numbered and how their
 * segments become drive sectors. Segment, Volume and Vg build the text from the inside out, and
 * Tree parses it into the JSON value the tested functions take. Calls pass the index of the copy
 * first and that of the volume second.
 */
#include <gtest/gtest.h>

#include "lvm/metadata_reader.h"
#include "lvm/volume_group.h"

using namespace corvanta;

namespace {
Json::Value Tree(const std::string& text) {
    MetadataReader reader;
    Json::Value tree;
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(reader.parse(text, tree)) << text;
    return tree;
}

// The result is one named section; callers add the outer braces. With 8 sectors per extent and
// pe_start 100, physical extent n begins 100 + 8n sectors after the repository's first sector.
std::string Vg(const std::string& counter, int seqno, const std::string& volumes = "") {
    return "VG_XenStorage-" + counter + " {\nseqno = " + std::to_string(seqno) +
           "\nextent_size = 8\nphysical_volumes {\npv0 {\npe_start = 100\n}\n}\nlogical_volumes {\n" + volumes +
           "}\n}\n";
}

// The count is written as given, not derived from the segments, so callers must keep the two in
// step.
std::string Volume(const std::string& name, const std::string& segments, int count) {
    return name + " {\nsegment_count = " + std::to_string(count) + "\n" + segments + "}\n";
}

// The line break after the stripe's extent matters: a bracket touching the number would be read as
// part of it.
std::string Segment(int n, int start, int count, int stripe, const std::string& pv = "pv0", int stripes = 1) {
    return "segment" + std::to_string(n) + " {\nstart_extent = " + std::to_string(start) +
           "\nextent_count = " + std::to_string(count) + "\nstripe_count = " + std::to_string(stripes) +
           "\nstripes = [\n\"" + pv + "\", " + std::to_string(stripe) + "\n]\n}\n";
}
}  // namespace

TEST(VolumeGroup, NewestCopyBySeqno) {
    // The highest seqno wins and a tie goes to the earlier copy: 5, 7, 7 gives index 1.
    EXPECT_EQ(SelectVolumeGroup(Tree("{" + Vg("000001", 5) + Vg("000002", 7) + Vg("000003", 7) + "}")), 1);
    EXPECT_EQ(SelectVolumeGroup(Tree("{" + Vg("000001", 0) + Vg("000002", 0) + "}")), 0);
    // A negative seqno must compare below 3, not wrap to a large unsigned number.
    EXPECT_EQ(SelectVolumeGroup(Tree("{" + Vg("000001", 3) + Vg("000002", -9) + "}")), 0);
    // A seqno of the wrong kind reads as 0, and a tree that is no object has no copies.
    EXPECT_EQ(SelectVolumeGroup(Tree("{VG_XenStorage-000001 { seqno = \"9\"\n}\n" + Vg("000002", 2) + "}")), 1);
    EXPECT_EQ(SelectVolumeGroup(Json::Value("text")), 0);
}

TEST(VolumeGroup, CandidatesLeaveOutTheFirstName) {
    // Written as B, A, C, but jsoncpp keeps members sorted by name, so A is the one left out and B
    // and C become 0 and 1.
    std::string volumes = Volume("B", Segment(1, 0, 2, 10), 1) + Volume("A", "", 0) + Volume("C", "", 0);
    Json::Value tree = Tree("{" + Vg("000001", 1, volumes) + "}");
    EXPECT_EQ(VolumeCount(tree, 0), 2);
    EXPECT_EQ(VolumeName(tree, 0, 0), "B");
    EXPECT_EQ(VolumeName(tree, 0, 1), "C");
    // The count is the number of volumes less one, so a group without volumes gives -1, not 0.
    EXPECT_EQ(VolumeCount(Tree("{" + Vg("000001", 1) + "}"), 0), -1);
    EXPECT_EQ(VolumeCount(Tree("{" + Vg("000001", 1, Volume("A", "", 0)) + "}"), 0), 0);
}

TEST(VolumeGroup, SectorsOfAVolume) {
    std::string volumes = Volume("A", "", 0) + Volume("B", Segment(1, 0, 2, 10), 1);
    StorageRepositoryInfo r;
    r.metadata = Tree("{" + Vg("000001", 1, volumes) + "}");
    r.firstSector = 500;
    // 500 + 100 + 10 * 8 = 680; two extents are 16 sectors, so the last is 695.
    EXPECT_EQ(VolumeFirstSector(r, 0, 0), 680u);
    EXPECT_EQ(VolumeLastSector(r, 0, 0), 695u);
    EXPECT_EQ(VolumeDataSector(r, 0, 0), 680u);
}

TEST(VolumeGroup, ImagesReadThroughSegments) {
    // Segment 1 holds logical extents 5..6, segment 2 extents 0..4.
    std::string volumes = Volume("A", "", 0) + Volume("B", Segment(1, 5, 2, 40) + Segment(2, 0, 5, 10), 2) +
                          Volume("C", Segment(1, 0, 1, 3, "pv1"), 1) + Volume("D", Segment(1, 0, 4, 7, "pv0", 2), 1) +
                          Volume("E", Segment(1, 3, 1, 1), 1) + Volume("F", Segment(1, -1, 1, 1) + Segment(2, 2147483647, 1, 2), 2);
    StorageRepositoryInfo r;
    r.metadata = Tree("{" + Vg("000001", 1, volumes) + "}");
    r.firstSector = 500;
    ImageMap b = VolumeImageMap(r, 0, 0);
    uint64_t drive = 0;
    ASSERT_TRUE(b.Map(0, drive));
    EXPECT_EQ(drive, 500u + 100 + 10 * 8);
    // Logical sector 43 is sector 3 of extent 5, which segment 1 places at physical extent 40.
    ASSERT_TRUE(b.Map(5 * 8 + 3, drive));
    EXPECT_EQ(drive, 500u + 100 + 40 * 8 + 3);
    // The segments cover extents 0 to 6, sectors 0 to 55, so 56 is the first one outside.
    EXPECT_FALSE(b.Map(7 * 8, drive));
    // The data sector follows logical sector 0 into segment 2, so here it differs from the first
    // sector.
    EXPECT_EQ(VolumeDataSector(r, 0, 0), 500u + 100 + 80);
    EXPECT_EQ(VolumeFirstSector(r, 0, 0), 500u + 100 + 40 * 8);  // names the volume by segment 1
    // Not on pv0, striped, not starting at extent 0, negative or huge starts: no image.
    for (int j = 1; j <= 4; ++j) EXPECT_FALSE(VolumeDataSector(r, 0, j).has_value()) << j;
}
