/*
 * Gives a partition entry its display text. MBR type bytes index a table of 256 names, GPT type
 * GUIDs are searched in a short list, and PartitionTypeText picks between them by the entry's
 * hasTypeGuid flag. The listed GUIDs are converted once from text to stored byte order, so lookups
 * compare raw bytes with no conversion.
 */
#include "partitions/partition_types.h"

#include <utility>

namespace corvanta {

namespace {

// The order is for reading only: BuildNames places each name by its byte, and a repeated byte
// would keep the later name.
constexpr std::pair<uint8_t, const char*> kNamedTypes[] = {
    {0x01, "DOS FAT-12"},   {0x02, "XENIX /"},      {0x03, "XENIX /usr"},   {0x04, "DOS FAT-16"},
    {0x05, "Extended DOS"}, {0x06, "DOS > 32MB"},   {0x07, "NTFS"},         {0x08, "AIX fs"},
    {0x09, "AIX/Coherent"}, {0x0A, "OS/2 Bootmgr"}, {0x0B, "Win95 FAT-32"}, {0x0C, "Win95 FAT32L"},
    {0x0E, "DOS FAT-16"},   {0x0F, "Extended LBA"}, {0x10, "OPUS"},         {0x11, "OS/2 hidden"},
    {0x12, "Compaq Diag."}, {0x14, "OS/2 hidden"},  {0x16, "OS/2 hidden"},  {0x17, "OS/2 hidden"},
    {0x18, "AST swap"},     {0x19, "Willowtech"},   {0x1C, "ThinkPad Rec"}, {0x20, "Willowsoft"},
    {0x24, "NEC DOS"},      {0x38, "Theos"},        {0x39, "Plan 9"},       {0x40, "VENIX 286"},
    {0x41, "Lin/Minux DR"}, {0x42, "LinuxSwap DR"}, {0x43, "Linux DR"},     {0x4D, "QNX 4.2 Pri"},
    {0x4E, "QNX 4.2 Sec"},  {0x4F, "QNX 4.2 Ter"},  {0x50, "DM"},           {0x51, "DM"},
    {0x52, "CP/M or SysV"}, {0x53, "DM"},           {0x54, "Ontrack"},      {0x55, "EZ-Drive"},
    {0x56, "Golden Bow"},   {0x5C, "Priam"},        {0x61, "SpeedStor"},    {0x63, "ISC, HURD, *"},
    {0x64, "NetWare 2.xx"}, {0x65, "NetWare 3.xx"}, {0x66, "NetWare 386"},  {0x67, "Novell"},
    {0x68, "Novell"},       {0x69, "Novell"},       {0x70, "DiskSecure"},   {0x75, "PCIX"},
    {0x80, "Minix (old)"},  {0x81, "Minix (new)"},  {0x82, "Linux swap"},   {0x83, "Linux files*"},
    {0x84, "OS/2 hidden"},  {0x85, "Linux ext."},   {0x86, "NT FAT VS"},    {0x87, "NTFS VS"},
    {0x8E, "Linux LVM"},    {0x93, "Amoeba FS"},    {0x94, "Amoeba BBT"},   {0x99, "Mylex"},
    {0x9F, "BSDI"},         {0xA0, "NotebookSave"}, {0xA5, "FreeBSD"},      {0xA6, "OpenBSD"},
    {0xA7, "NEXTSTEP"},     {0xA8, "MacOS X"},      {0xA9, "NetBSD"},       {0xAB, "MacOS X boot"},
    {0xAF, "MacOS X HFS+"}, {0xB7, "BSDI filesy*"}, {0xB8, "BSDI swap"},    {0xBF, "Solaris"},
    {0xC0, "CTOS"},         {0xC1, "DRDOSs FAT12"}, {0xC4, "DRDOSs < 32M"}, {0xC6, "DRDOSs >=32M"},
    {0xC7, "HPFS Disbled"}, {0xDB, "CPM/C.DOS/C*"}, {0xDE, "Dell Maint"},   {0xE1, "SpeedStor"},
    {0xE3, "SpeedStor"},    {0xE4, "SpeedStor"},    {0xEB, "BeOS/i386"},    {0xEE, "EFI GPT"},
    {0xEF, "EFI Sys"},      {0xF1, "SpeedStor"},    {0xF2, "DOS 3.3+ Sec"}, {0xF4, "SpeedStor"},
    {0xFF, "Xenix BBT"},
};

std::array<const char*, 256> BuildNames() {
    std::array<const char*, 256> names;
    // Filled first so that every byte value yields a valid string: 0x83 gives "Linux files*",
    // while 0x00, which has no pair, gives "unused".
    names.fill("unused");
    for (const auto& [type, name] : kNamedTypes) names[type] = name;
    return names;
}

// Canonical GUID text turned into the on-disk byte order: the first three
// fields little-endian, the last two as written.
struct GptType {
    Guid16 stored;
    const char* name;
};

// Setting bit 0x20 folds upper case to lower: 'C' (0x43) becomes 'c', giving 12. The argument must
// be a hex digit; nothing here checks it.
constexpr uint8_t Hex(char c) {
    return c <= '9' ? uint8_t(c - '0') : uint8_t((c | 0x20) - 'a' + 10);
}

}  // namespace

// Expects the full 36-character form and reads it without checking length or digits. Text starting
// 0FC63DAF-8483-4772-8E79 gives the bytes AF 3D C6 0F, 83 84, 72 47, 8E 79.
Guid16 StoredGuid(const char* text) {
    Guid16 canonical{};
    for (int i = 0, at = 0; i < 16; ++i) {
        if (text[at] == '-') ++at;
        canonical[size_t(i)] = uint8_t(Hex(text[at]) << 4 | Hex(text[at + 1]));
        at += 2;
    }
    return {canonical[3], canonical[2], canonical[1], canonical[0], canonical[5], canonical[4],
            canonical[7], canonical[6], canonical[8], canonical[9], canonical[10], canonical[11],
            canonical[12], canonical[13], canonical[14], canonical[15]};
}

namespace {

const GptType kGptTypes[] = {
    {StoredGuid("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), "Linux files*"},
    {StoredGuid("E6D6D379-F507-44C2-A23C-238F2A3DF928"), "Linux LVM"},
    {StoredGuid("0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"), "Linux swap"},
    {StoredGuid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), "EFI Sys"},
    {StoredGuid("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), "MS Basic"},
    {StoredGuid("E3C9E316-0B5C-4DB8-817D-F92DF00215AE"), "MS Reserved"},
    {StoredGuid("21686148-6449-6E6F-744E-656564454649"), "BIOS boot"},
};

}  // namespace

// The order in which objects of different source files are initialised is not fixed, so static
// initialisers elsewhere must not rely on this array or on GptTypeName.
const std::array<const char*, 256> PartitionTypeNames = BuildNames();

const char* GptTypeName(const Guid16& storedGuid) {
    for (const auto& t : kGptTypes)
        if (t.stored == storedGuid) return t.name;
    // An unlisted GUID still gets a text, so callers need no null check.
    return "GPT";
}

const char* PartitionTypeText(const PartitionEntry& entry) {
    return entry.hasTypeGuid ? GptTypeName(entry.typeGuid) : PartitionTypeNames[entry.typeByte];
}

}  // namespace corvanta
