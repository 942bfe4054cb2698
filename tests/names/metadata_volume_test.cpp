// The metadata volume decoder over volumes built here: every slot on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "names/metadata_volume.h"
#include "names/mgt_image.h"

namespace corvanta {
namespace {

using namespace testkit;

const std::string kSr = "0d3e5f70-1a2b-4c3d-8e9f-a0b1c2d3e4f5";
const std::string kA = "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0";
const std::string kB = "9a8b7c6d-5e4f-4031-9273-849506172839";
const std::string kC = "c0ffee00-1111-4222-8333-444455556666";

// Short volumes are filled with zero bytes up to 64 KiB, so the decoder meets zeros, not the end
// of its input, after the last slot. Longer text is kept whole.
std::vector<uint8_t> Volume(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(std::max<size_t>(bytes.size(), 64 * 1024), 0);  // the rest of a never-written volume
    return bytes;
}

// A length of 0 means the true one: four sectors for header and record, then 1024 bytes a slot, so
// two slots give 4096. Any other value goes into the header as given, which lets a case state a
// length that disagrees with the slots present.
std::string Fresh(const std::vector<std::string>& slots, uint64_t length = 0) {
    std::string text = MgtHeader(length ? length : 2048 + 1024 * slots.size()) + MgtRecord(kSr, "Local storage", "disks");
    for (const auto& s : slots) text += s;
    return text;
}

struct Case {
    const char* what;
    std::string volume;
    std::map<std::string, std::string> labels;  // uuid -> label of every live slot
    bool problem;
};

TEST(MetadataVolume, SlotBySlot) {
    std::string slotA = MgtSlot("web01 disk 0", "system", VdiTags(kA));
    std::string slotB = MgtSlot("db01 disk 0", "", VdiTags(kB));
    // Reversing the tags and putting an extra one in the middle makes sure that values are found
    // by tag name and not by position.
    Tags reversed = VdiTags(kB, "1", kA);
    std::reverse(reversed.begin(), reversed.end());
    reversed.insert(reversed.begin() + 3, {"offset", "3072"});
    // Only the first sector of this slot was written. The name is there, but the uuid and the
    // closing tag, which belong to the second sector, are zeros.
    std::string torn = MgtSlot("half written", "", VdiTags(kC)).substr(0, 512) + std::string(512, '\0');
    // The explicit size of 12 is needed because the text holds NUL bytes, and a plain literal
    // would end at the first one. With 2036 bytes of filler the header reaches 2048, where the
    // first slot starts.
    std::string binary("XSSM\x00\x00\x00\x01\x00\x00\x00\x02", 12);

    // A bad slot costs only itself, while a bad header gives a problem and no disks. Where two
    // slots share a uuid the first one wins. A stated length ends the search early, as 3072 does
    // after one slot, but a length beyond the volume is no problem. Blank and never written
    // volumes give neither disks nor a problem.
    const std::vector<Case> cases = {
        {"fresh", Fresh({slotA, slotB}), {{kA, "web01 disk 0"}, {kB, "db01 disk 0"}}, false},
        {"a free slot", Fresh({slotA, MgtSlot("gone", "", VdiTags(kC, "0", "", "1")), slotB}),
         {{kA, "web01 disk 0"}, {kB, "db01 disk 0"}}, false},
        {"a leftover of the same uuid", Fresh({slotA, MgtSlot("older name", "", VdiTags(kA))}),
         {{kA, "web01 disk 0"}}, false},
        {"reversed tags with an offset", Fresh({MgtSlot("snap", "", reversed)}), {{kB, "snap"}}, false},
        {"an escaped name", Fresh({MgtSlot("web &amp; db &lt;01&gt; &#233;&#x21;", "", VdiTags(kA))}),
         {{kA, "web & db <01> \xC3\xA9!"}}, false},
        {"a cut-off entity", Fresh({MgtSlot("a &amp b &#12", "", VdiTags(kA))}), {{kA, "a &amp b &#12"}}, false},
        {"a slot past the length", Fresh({slotA, slotB}, 2048 + 1024), {{kA, "web01 disk 0"}}, false},
        {"a torn slot between two good ones", Fresh({slotA, torn, slotB}),
         {{kA, "web01 disk 0"}, {kB, "db01 disk 0"}}, false},
        {"a malformed uuid", Fresh({MgtSlot("x", "", VdiTags("not-a-uuid")), slotB}), {{kB, "db01 disk 0"}}, false},
        {"a length past the volume", Fresh({slotA}, 1ull << 40), {{kA, "web01 disk 0"}}, false},
        {"bad magic", MgtHeader(3072, "XSSX") + MgtRecord(kSr, "x", "") + slotA, {}, true},
        {"the older binary header", binary + std::string(2036, '\0') + slotA, {}, true},
        {"a length that is no number", Padded("XSSM:12ab      :2:0", 512) + MgtRecord(kSr, "x", "") + slotA, {}, true},
        {"blank", std::string(4096, ' '), {}, false},
        {"never written", std::string(), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MetadataVolume mgt = DecodeMetadataVolume(Volume(c.volume));
        EXPECT_EQ(!mgt.problem.empty(), c.problem) << mgt.problem;
        std::map<std::string, std::string> labels;
        // A later entry overwrites an earlier one with the same uuid, so a leftover slot that the
        // decoder let through would show up here as "older name".
        for (const NamedDisk& d : mgt.disks) labels[d.uuid] = d.names.label;
        EXPECT_EQ(labels, c.labels);
        for (const NamedDisk& d : mgt.disks) EXPECT_TRUE(d.names.fromMetadataVolume);
    }
}

// A slot whose deleted tag is 1 moves to deletedDisks with its name intact and must not be counted
// among the live disks.
TEST(MetadataVolume, AFreedSlotStillNamesTheDeletedDisk) {
    MetadataVolume mgt = DecodeMetadataVolume(
        Volume(Fresh({MgtSlot("web01 disk 0", "", VdiTags(kA)), MgtSlot("gone", "", VdiTags(kC, "0", "", "1"))})));
    ASSERT_EQ(mgt.disks.size(), 1u);
    ASSERT_EQ(mgt.deletedDisks.size(), 1u);
    EXPECT_EQ(mgt.deletedDisks[0].uuid, kC);
    EXPECT_EQ(mgt.deletedDisks[0].names.label, "gone");
}

TEST(MetadataVolume, RecordAndSnapshotFields) {
    Tags tags = VdiTags(kB, "1", kA);
    // Index 3 is snapshot_time in the order VdiTags returns, so a change of that order has to be
    // followed here.
    tags[3].second = "20261215T10:30:00Z";
    MetadataVolume mgt = DecodeMetadataVolume(Volume(Fresh({MgtSlot("nightly", "before the upgrade", tags)})));
    ASSERT_TRUE(mgt.problem.empty());
    EXPECT_EQ(mgt.uuid, kSr);
    EXPECT_EQ(mgt.repository.label, "Local storage");
    EXPECT_EQ(mgt.repository.description, "disks");
    ASSERT_EQ(mgt.disks.size(), 1u);
    const DiskNames& n = mgt.disks[0].names;
    EXPECT_EQ(n.description, "before the upgrade");
    EXPECT_EQ(n.snapshot, std::optional<bool>(true));
    EXPECT_EQ(n.snapshotOf, kA);
    EXPECT_EQ(n.snapshotTime, "20261215T10:30:00Z");
    // The slots built here carry no tag that names a VM, so the list stays empty for disks found
    // this way.
    EXPECT_TRUE(n.vms.empty());
}

}  // namespace
}  // namespace corvanta

namespace corvanta {
namespace {

// The volume in two segments laid on the drive in reverse order, and one sector of
// the second slot unreadable: the other slots still name their disks.
TEST(MetadataVolume, ReadThroughSegmentsAndAroundAnUnreadableSector) {
    using namespace testkit;
    // The header and record take volume sectors 0 to 3, and the slots take 4-5, 6-7 and 8-9. The
    // third slot therefore starts exactly where the second segment does.
    std::string text = MgtHeader(2048 + 3 * 1024) + MgtRecord(kSr, "Local storage", "") +
                       MgtSlot("first", "", VdiTags(kA)) + MgtSlot("second", "", VdiTags(kB)) +
                       MgtSlot("third", "", VdiTags(kC));
    // The text is filled to 16 full sectors because both copies below take eight sectors each.
    text.resize(16 * 512, ' ');
    // Volume sectors 0-7 at drive sector 100, 8-15 at drive sector 20.
    std::vector<uint8_t> disk(200 * 512, 0);
    std::copy(text.begin(), text.begin() + 8 * 512, disk.begin() + 100 * 512);
    std::copy(text.begin() + 8 * 512, text.end(), disk.begin() + 20 * 512);
    auto faulty = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(disk));
    faulty->FailSector(100 + 7);  // volume sector 7: the second sector of the second slot
    // Each segment gives its first volume sector, its sector count and its first drive sector.
    // They are listed out of volume order on purpose, so the map must be searched by volume
    // sector.
    ImageMap volume({{8, 8, 20}, {0, 8, 100}});

    MetadataVolume mgt = ReadMetadataVolume(faulty.get(), volume);
    std::map<std::string, std::string> labels;
    for (const NamedDisk& d : mgt.disks) labels[d.uuid] = d.names.label;
    // The second slot is lost whole although its name sector is readable, because its uuid lies in
    // the sector that failed.
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{kA, "first"}, {kC, "third"}}));
    EXPECT_EQ(mgt.repository.label, "Local storage");
    // A problem can be set while disks are still returned, so callers must look at both. The
    // message counts in drive sectors: volume sector 7 is 100 + 7.
    EXPECT_NE(mgt.problem.find("drive sector 107"), std::string::npos) << mgt.problem;

    // An unreadable first sector gives no names at all, and says so.
    faulty->FailSector(100);
    // Volume sector 0, the header, lies at drive sector 100. Without it there is no length to go
    // by, so the readable slots are not used either.
    mgt = ReadMetadataVolume(faulty.get(), volume);
    EXPECT_TRUE(mgt.disks.empty());
    EXPECT_EQ(mgt.problem, "its first sector cannot be read");
}

}  // namespace
}  // namespace corvanta
