// The host database: the join of disks to VMs, the host's escapes, damage, and
// which copy wins when there are several.

#include <gtest/gtest.h>

#include "names/host_database.h"
#include "names/host_text.h"

namespace corvanta {
namespace {

// kDisk is attached to VMs, kSnap is a snapshot of kDisk, and kBase has no VBD and no snapshot
// reference, so each path of the join has a disk of its own.
const std::string kBase = "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0";
const std::string kDisk = "9a8b7c6d-5e4f-4031-9273-849506172839";
const std::string kSnap = "c0ffee00-1111-4222-8333-444455556666";
const std::string kSr = "0d3e5f70-1a2b-4c3d-8e9f-a0b1c2d3e4f5";

// Rows point at each other by ref, while the parsed result is keyed by uuid, so the parser has to
// resolve one into the other. Names are escaped twice, with XML entities around % escapes: in
// "100%%%.&lt;system&gt;%nline" the "%%" gives a percent sign, "%." a space, the entities the
// angle brackets and "%n" a line break.
std::string Database() {
    // The raw string is closed and reopened around each constant, so the quote just before a
    // closing parenthesis belongs to the XML attribute.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<database><manifest><pair key="schema_major_vsn" value="5"/></manifest>
<table name="SR"><row ref="OpaqueRef:sr1" uuid=")" + kSr + R"(" name__label="Local%.storage" name__description="on%.sda3"/></table>
<table name="VM">
 <row ref="OpaqueRef:vm1" uuid="aa000000-0000-4000-8000-000000000001" name__label="web%.01" is_control_domain="false"/>
 <row ref="OpaqueRef:vm2" uuid="aa000000-0000-4000-8000-000000000002" name__label="Control%.domain%.on%.host:%.demo" is_control_domain="true"/>
 <row ref="OpaqueRef:vm3" uuid="aa000000-0000-4000-8000-000000000003" name__label="db%_&amp;%.more" is_control_domain="false"/>
</table>
<table name="VBD">
 <row ref="OpaqueRef:vbd1" VDI="OpaqueRef:vdi2" VM="OpaqueRef:vm1"/>
 <row ref="OpaqueRef:vbd2" VDI="OpaqueRef:vdi2" VM="OpaqueRef:vm2"/>
 <row ref="OpaqueRef:vbd3" VDI="OpaqueRef:NULL" VM="OpaqueRef:vm1"/>
 <row ref="OpaqueRef:vbd4" VDI="OpaqueRef:vdi2" VM="OpaqueRef:vm3"/>
 <row ref="OpaqueRef:vbd5" VDI="OpaqueRef:vdi2" VM="OpaqueRef:vm1"/>
</table>
<table name="VDI">
 <row ref="OpaqueRef:vdi1" uuid=")" + kBase + R"(" name__label="base%.copy" name__description="" is_a_snapshot="false" snapshot_of="OpaqueRef:NULL" snapshot_time="19700101T00:00:00Z"/>
 <row ref="OpaqueRef:vdi2" uuid=")" + kDisk + R"(" name__label="web01%.disk%.0" name__description="100%%%.&lt;system&gt;%nline" is_a_snapshot="false" snapshot_of="OpaqueRef:NULL"/>
 <row ref="OpaqueRef:vdi3" uuid=")" + kSnap + R"(" name__label="nightly" is_a_snapshot="true" snapshot_of="OpaqueRef:vdi2" snapshot_time="20261214T23:00:00Z"/>
</table>
</database>)";
}

TEST(HostDatabase, JoinsDisksToTheirVms) {
    HostDatabase db = ParseHostDatabase(Database());
    ASSERT_TRUE(db.problem.empty()) << db.problem;
    ASSERT_EQ(db.repositories.count(kSr), 1u);
    EXPECT_EQ(db.repositories[kSr].label, "Local storage");
    EXPECT_EQ(db.repositories[kSr].description, "on sda3");

    // VM names reach a disk through the VBD rows, which pair a VDI ref with a VM ref. The list is
    // expected in name order, not row order: vbd1 brings "web 01" first, yet the name starting
    // with "db" leads.
    const DiskNames& disk = db.disks.at(kDisk);
    EXPECT_EQ(disk.label, "web01 disk 0");
    EXPECT_EQ(disk.description, "100% <system>\nline");
    // The control domain's drive and the empty drive are left out; a second VBD adds no repeat.
    EXPECT_EQ(disk.vms, (std::vector<std::string>{"db  & more", "web 01"}));
    // The optional must hold an explicit false, as an empty one would not compare equal to it.
    EXPECT_EQ(disk.snapshot, std::optional<bool>(false));
    EXPECT_FALSE(disk.fromMetadataVolume);

    const DiskNames& snap = db.disks.at(kSnap);
    EXPECT_EQ(snap.snapshot, std::optional<bool>(true));
    EXPECT_EQ(snap.snapshotOf, kDisk);  // the reference resolved to that disk's uuid
    EXPECT_EQ(snap.snapshotTime, "20261214T23:00:00Z");
    EXPECT_TRUE(snap.vms.empty());
    // A snapshot_of of OpaqueRef:NULL points at no row and must give an empty string, not the
    // reference text.
    EXPECT_TRUE(db.disks.at(kBase).snapshotOf.empty());
}

// Each damaged input must set a problem and leave the disk map empty, so a caller never gets a
// partial set of names along with a reason.
TEST(HostDatabase, DamageGivesNoNamesAndAReason) {
    // The cut at 900 characters falls inside the third VBD row, before the VDI table starts. The
    // "another root" text is well-formed XML, so only the name of its root element can rule it
    // out.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not XML", "this is not a database"},
        {"cut off", Database().substr(0, 900)},
        {"another root", "<config><table name=\"VDI\"/></config>"},
        {"empty", ""},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        HostDatabase db = ParseHostDatabase(text);
        EXPECT_FALSE(db.problem.empty());
        EXPECT_TRUE(db.disks.empty());
    }
    // One byte over the limit is enough for refusal. The content is only spaces, so the exact
    // message shows that the size was the reason and not the missing XML.
    EXPECT_EQ(ParseHostDatabase(std::string(kMaxHostDatabaseBytes + 1, ' ')).problem, "it is larger than 256 MiB");
}

TEST(HostDatabase, EntitiesOfItsOwnAreNeverExpanded) {
    // A host's database declares no document type; one that does (here with an
    // entity, as a billion-laughs file would) is refused before any expansion.
    HostDatabase db = ParseHostDatabase(
        "<!DOCTYPE database [<!ENTITY x \"boom\">]><database><table name=\"VDI\"><row ref=\"OpaqueRef:a\" uuid=\"" +
        kDisk + "\" name__label=\"&x;\"/></table></database>");
    EXPECT_NE(db.problem.find("document type declaration"), std::string::npos) << db.problem;
    EXPECT_TRUE(db.disks.empty());
}

TEST(HostDatabase, ReadAsAStreamInAnyPiecesWithBoundedRows) {
    const std::string text = Database();
    HostDatabaseReader reader;
    // Seven-byte pieces split tags, refs, uuids and escapes at arbitrary points, so the reader
    // must carry unfinished input from one Feed to the next. The last piece may be shorter, as
    // substr stops at the end of the view.
    for (size_t at = 0; at < text.size(); at += 7) ASSERT_TRUE(reader.Feed(std::string_view(text).substr(at, 7)));
    HostDatabase pieces = reader.Finish();
    HostDatabase whole = ParseHostDatabase(text);
    ASSERT_TRUE(pieces.problem.empty()) << pieces.problem;
    EXPECT_EQ(pieces.disks.size(), whole.disks.size());
    EXPECT_EQ(pieces.disks.at(kDisk).label, "web01 disk 0");
    EXPECT_EQ(pieces.disks.at(kDisk).vms, whole.disks.at(kDisk).vms);

    // Rows past the bound are not kept, and that is said.
    HostDatabaseReader many;
    // The table element stays open across the following calls, so all the rows count towards one
    // table.
    ASSERT_TRUE(many.Feed("<database><table name=\"VBD\">"));
    const std::string row = "<row ref=\"OpaqueRef:b\" VDI=\"OpaqueRef:x\" VM=\"OpaqueRef:y\"/>";
    std::string rows;
    for (int i = 0; i < 1024; ++i) rows += row;
    // Starting at 0 and including the bound, the loop always feeds more rows than
    // kMaxHostDatabaseRows, whether or not that is a multiple of 1024. Feed must keep returning
    // true past the bound.
    for (size_t n = 0; n <= kMaxHostDatabaseRows; n += 1024) ASSERT_TRUE(many.Feed(rows));
    ASSERT_TRUE(many.Feed("</table></database>"));
    HostDatabase bounded = many.Finish();
    ASSERT_TRUE(bounded.problem.empty()) << bounded.problem;
    // Going past the bound is a note and not a problem, and it is reported once for the table
    // however many rows are dropped.
    ASSERT_EQ(bounded.notes.size(), 1u);
    EXPECT_NE(bounded.notes[0].find("VBD table"), std::string::npos) << bounded.notes[0];
}

TEST(HostText, Rules) {
    // "%_" stands for two spaces. An unknown escape such as "%x" and a lone percent sign at the
    // end are kept as they are.
    EXPECT_EQ(UndoSpaceProtection("a%.b%tc%nd%re%%f%_g%xh%"), "a b\tc\nd\re%f  g%xh%");
    EXPECT_EQ(SnapshotTimeText("20261214T23:00:05Z"), "2026-12-14 23:00:05");
    // The epoch is what a disk that is no snapshot carries, as in the base copy's row above, so it
    // is shown as no time at all.
    EXPECT_EQ(SnapshotTimeText("19700101T00:00:00Z"), "");
    EXPECT_EQ(SnapshotTimeText("2026-12-14 23:00"), "");
    EXPECT_EQ(UuidOfLocation("VHD-" + kDisk), kDisk);
    // The prefix and the file extension are both optional, and the uuid is lowercased so that it
    // matches the keys used elsewhere.
    EXPECT_EQ(UuidOfLocation("9A8B7C6D-5E4F-4031-9273-849506172839.vhd"), kDisk);
    EXPECT_EQ(UuidOfLocation("MGT"), "");
    // References to NUL, to a surrogate and to an unknown name stay as written, while a byte that
    // is not valid UTF-8 becomes U+FFFD.
    EXPECT_EQ(DecodeEntities("&#0;&#xD800;&bogus;\xFF"), "&#0;&#xD800;&bogus;\xEF\xBF\xBD");
}

}  // namespace
}  // namespace corvanta
