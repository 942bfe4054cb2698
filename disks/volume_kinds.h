#pragma once
// What a repository's volume (or an EXT repository's file) holds, told by its name
// as the host names them: a disk's format, the leftovers of interrupted work, and
// the volumes that are not disks. Everything here takes any bytes.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// 8-4-4-4-12 hexadecimal digits.
bool IsWellFormedUuid(std::string_view text);
// Lower case, for comparing uuids written by different hands.
std::string UuidKey(std::string_view uuid);

enum class VolumeKind {
    kVhd,            // "VHD-<uuid>" volume, "<name>.vhd" file
    kRaw,            // "LV-<uuid>" volume, "<uuid>.raw" file
    kQcow2,          // "QCOW2-<uuid>" volume, "<uuid>.qcow2" file
    kOldCopy,        // "VHD-OLD_<uuid>" volume, "OLD_<uuid>.vhd" file: an interrupted leaf coalesce
    kJournal,        // "<kind>_<uuid>_<value>" volume tagged journaler
    kResizeJournal,  // "jvhd_<uuid>" volume, ".journal-<uuid>" file: an offline resize or coalesce
    kChangeLog,      // "<uuid>.cbtlog"
    kMetadata,       // "MGT"
    kFolder,         // a folder of an EXT repository's file system
    kUnknown,        // a name the host does not give: never taken for a disk by its name
};

// An LVM repository's volume, by its name and LVM tags.
VolumeKind ClassifyVolume(std::string_view name, const std::vector<std::string>& tags);
// A regular file of an EXT repository's top folder.
VolumeKind ClassifyFile(std::string_view name);

// Kinds that are disks, listed in the tree.
bool IsDiskKind(VolumeKind kind);

// What a volume that is not a disk is, for a person: "journal of interrupted work
// (coalesce)", "change-tracking log", …
std::string VolumeKindText(VolumeKind kind, std::string_view name);

// The disk's uuid (lower case) in a volume or file name of any disk kind ("VHD-",
// "LV-", "QCOW2-", "VHD-OLD_", "<uuid>.vhd", ".raw", ".qcow2", "OLD_<uuid>.vhd");
// empty otherwise.
std::string UuidOfLocation(std::string_view location);

// The uuid (lower case) of the disk a differencing VHD's parent name names, as the
// host's storage code finds it: the base name (after the last "/" or "\\"); in the
// canonical form of a volume ("VG_XenStorage--<sr>-LV--<uuid>", every "-" inside a
// name doubled) each "--" made "-"; the uuid after the last "VHD-", else the last
// "QCOW2-", else the last "LV-"; else the base name without ".vhd", ".raw" or
// ".qcow2". Empty when that is no uuid. A QCOW2 image's backing name is found the same way.
std::string UuidOfParentName(std::string_view parentName);

// The name of the journal an offline resize or coalesce of the disk in `location`
// keeps: "jvhd_<uuid>" beside a volume, ".journal-<uuid>" beside a file; empty when
// the location carries no uuid.
std::string ResizeJournalName(std::string_view location, bool isFile);

}  // namespace corvanta
