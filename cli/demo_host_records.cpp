/*
 * Builds two texts in memory that describe the same demo disks from two sides: the fixed-layout
 * metadata volume of the LVM repository and the XML management database. Nothing here reads or
 * writes a file; both functions return their content to the caller. They share the uuid constants
 * of the header, so a disk carries the same uuid in a metadata slot, in a database row and in its
 * volume's name. The metadata volume depends on exact 512-byte blocks, while the database depends
 * on its references matching from table to table.
 */
#include "cli/demo_host_records.h"

namespace corvanta::cli {

namespace {

// Brings the text to exactly the given size with trailing spaces. Longer text is cut at that size
// without a word, so a record that outgrows its block would lose its closing tags.
std::string Padded(std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
}

// One disk's record, always 1024 bytes: a 512-byte block with the name and description, then one
// with the uuid and state. The arguments go into the markup as they are, so a caller must escape
// them itself, as "system disk &amp; logs" does.
std::string Slot(const std::string& label, const std::string& description, const std::string& uuid,
                 const std::string& deleted) {
    // The vdi element opens in the first block and closes in the second, so neither block is
    // complete markup alone and the two must stay adjacent.
    return Padded("<vdi><name_label>" + label + "</name_label><name_description>" + description +
                      "</name_description>",
                  512) +
           Padded("<uuid>" + uuid +
                      "</uuid><is_a_snapshot>0</is_a_snapshot><snapshot_of></snapshot_of><snapshot_time></snapshot_time>"
                      "<type>user</type><vdi_type>vhd</vdi_type><read_only>0</read_only><managed>1</managed>"
                      "<metadata_of_pool></metadata_of_pool><deleted>" +
                      deleted + "</deleted></vdi>",
                  512);
}

}  // namespace

std::vector<uint8_t> DemoMetadataVolume() {
    // Must equal the number of Slot calls below, since the header's length is computed from it and
    // not from the text.
    const int slots = 4;
    // The length covers four 512-byte blocks and the slots: 2048 + 1024 * 4 = 6144. Padding the
    // number to 10 characters keeps the ":2:0" after it at offset 15 however many digits it has.
    std::string text = Padded("XSSM:" + Padded(std::to_string(2048 + 1024 * slots), 10) + ":2:0", 512);
    text += Padded("<?xml version=\"1.0\" ?><uuid>" + std::string(kDemoLvmRepository) +
                       "</uuid><allocation>thick</allocation>",
                   512);
    text += Padded("<name_label>Local storage</name_label>", 512);
    text += Padded("<name_description>LVM repository of the demo host</name_description>", 512);
    // With the four blocks before them the slots start at 2048, 3072, 4096 and 5120. The raw disk
    // and its child get no slot, so their names are found in the database alone.
    text += Slot("base copy", "", kDemoLvmBase, "0");
    text += Slot("old scratch disk", "", "5d4c3b2a-1f0e-4d9c-8b7a-695847362514", "1");  // a free slot
    text += Slot("web01 disk 0", "system disk &amp; logs", kDemoLvmDisk, "0");
    text += Slot("removed disk", "its volume is gone", "3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7", "0");  // a leftover
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The tables are joined by their references: a VBD row names a VDI and a VM, and a VDI row names
// its SR. A changed ref must be changed in each place that uses it. Label values spell a space as
// "%.", so "Local%.storage" is the metadata volume's "Local storage".
std::string DemoHostDatabase() {
    // Builds a row without a virtual_size. The raw disk and its child need one, so their rows are
    // written out below, with 12582912 bytes, the demo's 12 MiB virtual disk.
    auto vdi = [](const char* ref, const char* uuid, const char* sr, const char* label, const char* description) {
        return std::string("<row ref=\"OpaqueRef:") + ref + "\" uuid=\"" + uuid + "\" name__label=\"" + label +
               "\" name__description=\"" + description +
               "\" is_a_snapshot=\"false\" snapshot_of=\"OpaqueRef:NULL\" snapshot_time=\"19700101T00:00:00Z\" "
               "SR=\"OpaqueRef:" + sr + "\" type=\"user\"/>\n";
    };
    // The chain starts from a std::string because two literals, or a literal and a const char*,
    // cannot be joined with +.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<database>"
                       "<manifest><pair key=\"schema_major_vsn\" value=\"5\"/></manifest>\n"
                       "<table name=\"SR\">\n"
                       "<row ref=\"OpaqueRef:sr-lvm\" uuid=\"") + kDemoLvmRepository +
           "\" name__label=\"Local%.storage\" name__description=\"\" type=\"lvm\"/>\n"
           "<row ref=\"OpaqueRef:sr-ext\" uuid=\"" + kDemoExtRepository +
           "\" name__label=\"Local%.EXT%.storage\" name__description=\"files%.of%.the%.demo%.host\" type=\"ext\"/>\n"
           "</table>\n<table name=\"VM\">\n"
           "<row ref=\"OpaqueRef:vm-web\" uuid=\"a1000000-0000-4000-8000-000000000001\" name__label=\"web%.01\" "
           "is_control_domain=\"false\" is_a_template=\"false\"/>\n"
           "<row ref=\"OpaqueRef:vm-db\" uuid=\"a1000000-0000-4000-8000-000000000002\" name__label=\"db%.01\" "
           "is_control_domain=\"false\" is_a_template=\"false\"/>\n"
           "<row ref=\"OpaqueRef:vm-app\" uuid=\"a1000000-0000-4000-8000-000000000003\" name__label=\"app%.01\" "
           "is_control_domain=\"false\" is_a_template=\"false\"/>\n"
           "<row ref=\"OpaqueRef:dom0\" uuid=\"a1000000-0000-4000-8000-000000000000\" "
           "name__label=\"Control%.domain%.on%.host:%.demo\" is_control_domain=\"true\" is_a_template=\"false\"/>\n"
           "</table>\n<table name=\"VBD\">\n"
           "<row ref=\"OpaqueRef:vbd1\" VDI=\"OpaqueRef:lvm-disk\" VM=\"OpaqueRef:vm-web\" userdevice=\"0\"/>\n"
           "<row ref=\"OpaqueRef:vbd2\" VDI=\"OpaqueRef:NULL\" VM=\"OpaqueRef:vm-web\" userdevice=\"3\" type=\"CD\"/>\n"
           "<row ref=\"OpaqueRef:vbd3\" VDI=\"OpaqueRef:ext-disk\" VM=\"OpaqueRef:vm-db\" userdevice=\"0\"/>\n"
           "<row ref=\"OpaqueRef:vbd4\" VDI=\"OpaqueRef:ext-disk\" VM=\"OpaqueRef:dom0\" userdevice=\"1\"/>\n"
           "<row ref=\"OpaqueRef:vbd5\" VDI=\"OpaqueRef:lvm-raw-child\" VM=\"OpaqueRef:vm-app\" userdevice=\"0\"/>\n"
           "</table>\n<table name=\"VDI\">\n" +
           vdi("lvm-base", kDemoLvmBase, "sr-lvm", "base%.copy", "") +
           vdi("lvm-disk", kDemoLvmDisk, "sr-lvm", "web01%.disk%.0", "system%.disk") +
           // A raw base copy and its child, as a host keeps a raw disk it took a snapshot of.
           "<row ref=\"OpaqueRef:lvm-raw\" uuid=\"" + kDemoLvmRaw +
           "\" name__label=\"appliance%.base\" name__description=\"\" is_a_snapshot=\"false\" "
           "snapshot_of=\"OpaqueRef:NULL\" snapshot_time=\"19700101T00:00:00Z\" SR=\"OpaqueRef:sr-lvm\" "
           "type=\"user\" virtual_size=\"12582912\"/>\n"
           "<row ref=\"OpaqueRef:lvm-raw-child\" uuid=\"" + kDemoLvmRawChild +
           "\" name__label=\"app01%.disk%.0\" name__description=\"\" is_a_snapshot=\"false\" "
           "snapshot_of=\"OpaqueRef:NULL\" snapshot_time=\"19700101T00:00:00Z\" SR=\"OpaqueRef:sr-lvm\" "
           "type=\"user\" virtual_size=\"12582912\"/>\n" +
           vdi("ext-base", kDemoExtBase, "sr-ext", "base%.copy", "") +
           vdi("ext-disk", kDemoExtDisk, "sr-ext", "db01%.disk%.0", "data%.&amp;%.logs") +
           "</table>\n</database>\n";
}

}  // namespace corvanta::cli
