/*
 * Checks the captions and the formatted values of the information pages against a small storage
 * table built in memory. A test changes fields of that table, fills a page for the node that a
 * NodeRef selects, and looks rows up by caption. Pages are filled from the table's current values,
 * so a page must be filled again after a change.
 */
#include <gtest/gtest.h>

#include "pages/information_pages.h"

using namespace corvanta;

namespace {

// Nested groups are skipped and the first matching row wins. A missing row gives a text that names
// it, which keeps it apart from a row whose value is empty and makes the failure readable.
std::string Value(const PageGroup& g, const std::string& caption) {
    for (const auto& e : g.entries)
        if (!e.group && e.row.caption == caption) return e.row.value;
    return "<no row " + caption + ">";
}

// Nested groups appear in square brackets at their place among the rows, so one comparison checks
// order, presence and nesting.
std::vector<std::string> Captions(const PageGroup& g) {
    std::vector<std::string> out;
    for (const auto& e : g.entries) out.push_back(e.group ? "[" + e.group->name + "]" : e.row.caption);
    return out;
}

// One drive with one repository and two VHDs. The reference selects the second VHD, which leaves
// the first free to act as its parent; its other indexes keep their defaults.
struct Table {
    StorageTable table{2};
    NodeRef ref;
    VhdInfo* vhd = nullptr;
    Table() {
        table.driveCount = 1;
        StorageRepositoryInfo& r = table[0].repositories[0];
        r.name = "SR 000";
        r.type = 2;
        r.firstSector = 2048;
        // The last sector is included, so 2048 to 4095 is 2048 sectors, or 1.00 MB at 512 bytes
        // each.
        r.lastSector = 4095;
        for (int i = 0; i < 2; ++i) {
            auto v = std::make_unique<VhdInfo>();
            v->name = i ? "VHD 001" : "VHD 000";
            r.vhds.Append(std::move(v));
        }
        table[0].repositoryCount = 1;
        // The repository's list owns the VHD, and this pointer only lets tests change it in place.
        vhd = r.vhds.Get(1);
        ref.vhd = 1;
    }
};

}  // namespace

TEST(InformationPages, VhdRowsForTheExampleValues) {
    Table t;
    VhdInfo& v = *t.vhd;
    v.diskType = 4;
    v.parentIndex = 0;
    // The capacity row gives the sector count first and then the size: 2048 sectors of 512 bytes
    // are 1.00 MB.
    v.sectorCount = 2048;
    v.header.dataOffset = UINT64_MAX;
    v.header.tableOffset = 0x600;
    // Hexadecimal values have at least eight digits and grow to sixteen when needed: 0x600 is
    // padded, this one fits exactly, and the header's all-ones offset takes sixteen.
    v.footer.dataOffset = 0xFFFFFFFF;
    // Not a multiple of 512 on purpose: 1000 bytes hold one whole sector, and the size shown is
    // that of the whole sectors, 512.00 Bytes.
    v.footer.originalSize = 1000;
    v.footer.timeStamp = 0x12345678;
    // The bytes run 00, 11, 22 up to FF. The page shows them as two 64-bit little-endian numbers,
    // so each half reads backwards, starting with 77 and FF.
    for (int i = 0; i < 16; ++i) v.footer.uniqueId[size_t(i)] = uint8_t(i * 0x11);
    std::copy_n("conectix", 8, v.footer.cookie.begin());
    // The cookie is shown only up to its first NUL, which is why the row reads just "cxsp".
    std::copy_n("cxsp\0\0\0\0", 8, v.header.cookie.begin());

    Page page = FillVhdPage(t.table, t.ref);
    ASSERT_EQ(page.groups.size(), 3u);
    EXPECT_EQ(page.groups[0].name, "VHD Information");
    EXPECT_EQ(page.groups[1].name, "VHD Header");
    EXPECT_EQ(page.groups[2].name, "VHD Footer");
    EXPECT_EQ(Captions(page.groups[0]),
              (std::vector<std::string>{"Name", "Type", "Parent", "Total Capacity", "Hidden"}));
    EXPECT_EQ(Value(page.groups[0], "Hidden"), "no");
    EXPECT_EQ(Value(page.groups[0], "Type"), "Differencing (0x04)");
    EXPECT_EQ(Value(page.groups[0], "Parent"), "VHD 000");
    EXPECT_EQ(Value(page.groups[0], "Total Capacity"), "2048 (1.00 MBs)");
    EXPECT_EQ(Value(page.groups[1], "Cookie"), "cxsp");
    EXPECT_EQ(Value(page.groups[1], "Data Offset"), "0xFFFFFFFFFFFFFFFF (18446744073709551615)");
    EXPECT_EQ(Value(page.groups[1], "Table Offset"), "0x00000600 (1536)");
    EXPECT_EQ(Value(page.groups[2], "Data Offset"), "0xFFFFFFFF (4294967295)");
    EXPECT_EQ(Value(page.groups[2], "Original Size"), "1 sectors (512.00 Bytes)");
    EXPECT_EQ(Value(page.groups[2], "Time Stamp"), "0x12345678 (305419896)");
    EXPECT_EQ(Value(page.groups[2], "Unique Id"), "0x7766554433221100 FFEEDDCCBBAA9988");
    EXPECT_EQ(Captions(page.groups[2]),
              (std::vector<std::string>{"Cookie", "Features", "File Format Version", "Data Offset", "Time Stamp",
                                        "Creator Application", "Creator Version", "Creator Host OS", "Original Size",
                                        "Current Size", "[Disk Geometry]", "Disk Type", "Checksum", "Unique Id",
                                        "Saved State"}));

    for (auto [type, text] : {std::pair{0u, "Unknown (00)"}, std::pair{1u, "Unknown (01)"}, std::pair{3u, "Dynamic (03)"},
                              std::pair{7u, "Unknown (07)"}}) {
        // This is the type stored in the footer, a separate field from v.diskType that is also
        // printed differently: two digits without the 0x.
        v.footer.diskType = type;
        EXPECT_EQ(Value(FillVhdPage(t.table, t.ref).groups[2], "Disk Type"), text);
    }
    // Only a differencing disk has a Parent row, so for this type the row is gone, not empty.
    v.diskType = 2;
    EXPECT_EQ(Captions(FillVhdPage(t.table, t.ref).groups[0]), (std::vector<std::string>{"Name", "Type", "Total Capacity", "Hidden"}));
    v.diskType = 4;
    // A differencing disk whose parent has no index keeps its Parent row and says that the parent
    // was not found.
    v.parentIndex = -1;
    EXPECT_EQ(Value(FillVhdPage(t.table, t.ref).groups[0], "Parent"), "(not found on this drive)");
}

TEST(InformationPages, RepositoryDriveAndPartitionRows) {
    Table t;
    Page repository = FillRepositoryPage(t.table, t.ref);
    EXPECT_EQ(Value(repository.groups[0], "Total Capacity"), "2048 (1.00 MBs)");
    EXPECT_EQ(Value(repository.groups[0], "Number of VHDs"), "2");
    EXPECT_EQ(Value(repository.groups[0], "Type"), "LVM");

    t.table[0].name = "Hard Drive 00";
    // 976773168 sectors of 512 bytes are 500107862016 bytes, which is 465.76 when divided by 1024
    // three times.
    t.table[0].sectorCount = 976773168;
    t.table[0].geometry = {60801, 12, 255, 63, 512};
    Page drive = FillStoragePage(t.table, t.ref);
    EXPECT_EQ(drive.groups[0].name, "Storage Information");
    EXPECT_EQ(drive.groups[1].name, "Storage Geometry");
    EXPECT_EQ(Value(drive.groups[0], "Type"), "Windows Disk");
    EXPECT_EQ(Value(drive.groups[0], "Total Capacity"), "976773168 (465.76 GBs)");
    EXPECT_EQ(Value(drive.groups[1], "Number of Cylinders"), "60801");
    EXPECT_EQ(Value(drive.groups[1], "Sectors per Track"), "63");
    // A folder of disk files has no geometry to show.
    t.table[0].folder = true;
    EXPECT_EQ(FillStoragePage(t.table, t.ref).groups.size(), 1u);
    t.table[0].folder = false;

    PartitionEntry& p = t.vhd->partitions[0];
    p.name = "Partition 000";
    p.startSector = 123456;
    // The two starts differ on purpose: startSector and startInDisk each have a row, and swapping
    // them would show.
    p.startInDisk = 2048;
    p.sectorCount = 2048;
    p.typeByte = 0x07;
    t.vhd->partitionCount = 1;
    Page partition = FillPartitionPage(t.table, t.ref);
    EXPECT_EQ(Value(partition.groups[0], "Start Sector"), "123456");
    EXPECT_EQ(Value(partition.groups[0], "Start in Disk"), "2048");  // as mmls and fls -o count
    EXPECT_EQ(Value(partition.groups[0], "Partition Size"), "2048 (1.00 MBs)");
    EXPECT_EQ(Value(partition.groups[0], "File System"), "NTFS");
}

TEST(InformationPages, LocalDriveRowsAlwaysPresent) {
    // A drive without a medium: file system, size and serial number are all unknown. The rows must
    // still be there, with empty values in place of zeros.
    LocalDriveFacts cd{5, "/media/cdrom", false, "", false, 0, 0, false, 0};
    Page page = FillLocalDrivePage(cd);
    EXPECT_EQ(Captions(page.groups[0]), (std::vector<std::string>{"Drive", "Disk Type", "File System",
                                                                  "Volume Serial Number", "Total Capacity",
                                                                  "Free Space", "Used Space"}));
    EXPECT_EQ(Value(page.groups[0], "Disk Type"), "CD Rom");
    EXPECT_EQ(Value(page.groups[0], "Total Capacity"), "");
    // Sizes are in 512-byte sectors. Used space is total less free: 4194304 - 1048576 = 3145728
    // sectors, or 1.50 GB.
    LocalDriveFacts disk{3, "/", true, "ext4", true, 4194304, 1048576, true, 0x1234ABCD};
    Page full = FillLocalDrivePage(disk);
    EXPECT_EQ(Value(full.groups[0], "Volume Serial Number"), "1234-ABCD");
    EXPECT_EQ(Value(full.groups[0], "Used Space"), "1.50 GBs");
    std::vector<LocalDriveFacts> none;
    NodeRef ref;
    // With no local drives in the list the default index selects nothing, so there is no page. The
    // computer node gives none either.
    EXPECT_FALSE(ShowNodeInformation(StorageTable(1), none, ref, kNodeLocalDrive).has_value());
    EXPECT_FALSE(ShowNodeInformation(StorageTable(1), none, ref, kNodeComputer).has_value());
}

TEST(InformationPages, HostTextShownWholeAndCutsKeepUtf8Whole) {
    Table t;
    // A 300-character label (as the host stores it) with two-byte letters throughout.
    std::string label;
    // Each round adds two bytes, either two ASCII letters or one accented letter, so the label is
    // 300 bytes long and well past the 99-byte limit for other values.
    for (int i = 0; i < 150; ++i) label += i % 2 ? "\xc3\xa9" : "ab";
    t.vhd->names.label = label;
    t.vhd->names.description = std::string(250, 'd');
    // The first name alone is over 99 bytes, so the second one is shown only if the joined list is
    // not cut.
    t.vhd->names.vms = {std::string(120, 'v'), "web 01"};
    Page page = FillVhdPage(t.table, t.ref);
    EXPECT_EQ(Value(page.groups[0], "Label"), label);
    EXPECT_EQ(Value(page.groups[0], "Description"), std::string(250, 'd'));
    EXPECT_EQ(Value(page.groups[0], "VM"), std::string(120, 'v') + ", web 01");
    t.table[0].repositories[0].names.label = label;
    EXPECT_EQ(Value(FillRepositoryPage(t.table, t.ref).groups[0], "Label"), label);

    // Other values keep their 99-byte limit, cut before a character, never inside one.
    for (size_t ascii : {97u, 98u}) {
        // After 97 letters the two-byte character ends exactly at byte 99 and stays. After 98 it
        // would end at byte 100, so it is dropped whole and the value is one byte short of the
        // limit.
        SCOPED_TRACE(ascii);
        PageGroup g;
        g.Row("Name", std::string(ascii, 'n') + "\xc3\xa9" + "tail", "");
        const std::string& v = g.entries[0].row.value;
        EXPECT_EQ(v, ascii == 97 ? std::string(97, 'n') + "\xc3\xa9" : std::string(98, 'n'));
    }
}

TEST(InformationPages, AClippedPartitionSaysSo) {
    Table t;
    PartitionEntry& p = t.vhd->partitions[0];
    p.name = "Partition 000";
    p.sectorCount = 1048;
    t.vhd->partitionCount = 1;
    // While no stated count is set there is no Note row at all.
    EXPECT_EQ(Captions(FillPartitionPage(t.table, t.ref).groups[0]),
              (std::vector<std::string>{"Name", "Start Sector", "Start in Disk", "Partition Size", "File System"}));
    // 3758096384 sectors of 512 bytes are 1.75 TB, far more than the 1048 sectors kept in
    // sectorCount. The note gives the stated size, while the Partition Size row is for the kept
    // one.
    p.statedSectorCount = 0xE0000000;
    EXPECT_EQ(Value(FillPartitionPage(t.table, t.ref).groups[0], "Note"),
              "its table entry gives 3758096384 (1.75 TBs), past the end of the virtual disk; shown up to that end");
}
