/*
 * Tells what a volume or file holds by matching its name against fixed shapes, and takes the
 * disk's uuid out of the same names. Shaped does the exact matching and leaves the uuid part to
 * IsWellFormedUuid. The classifiers try their shapes from top to bottom and the first match
 * decides, so the order of the tests matters. Uuids leave UuidOfLocation and UuidOfParentName in
 * lower case, which lets a parent's name be compared with a volume's. No state is kept and no disk
 * is read.
 */
#include "disks/volume_kinds.h"

#include <algorithm>

namespace corvanta {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// substr shortens its count to what is there, so a name shorter than the prefix compares unequal
// and does not throw.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
// The size goes first: with a longer suffix the subtraction would wrap and substr would throw.
bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `prefix` + uuid + `suffix`, exactly.
bool Shaped(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The exact length is tested first, so the uuid's 36 characters exist and prefix and suffix
    // cannot overlap. With "LV-" a match is 3 + 36 = 39 characters.
    return name.size() == prefix.size() + 36 + suffix.size() && StartsWith(name, prefix) && EndsWith(name, suffix) &&
           IsWellFormedUuid(name.substr(prefix.size(), 36));
}

// The kinds of work whose journal volumes are named "<kind>_<uuid>_<value>".
constexpr std::string_view kJournalKinds[] = {"clone", "inflate", "leaf", "relink", "coalesce", "zero"};

// The 38 is the uuid and its two underscores, and ">" asks for at least one character of value:
// "coalesce_<uuid>_" has 8 + 38 = 46 characters and is refused, 47 pass. The view returned points
// into the constant table, not into `name`.
std::string_view JournalKindOf(std::string_view name) {
    for (std::string_view kind : kJournalKinds)
        if (name.size() > kind.size() + 38 && StartsWith(name, kind) && name[kind.size()] == '_' &&
            IsWellFormedUuid(name.substr(kind.size() + 1, 36)) && name[kind.size() + 37] == '_')
            return kind;
    return {};
}

}  // namespace

bool IsWellFormedUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < 36; ++i) {
        // Groups of 8, 4, 4 and 4 digits put the dashes at 8, 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !IsHex(text[i])) return false;
    }
    return true;
}

// Changes A to Z and nothing else, whatever the locale. The text is not checked: an empty one
// stays empty.
std::string UuidKey(std::string_view uuid) {
    std::string key(uuid);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return key;
}

// "VHD-OLD_" must be tested before "VHD-", which would take those names too. Tags are asked after
// the name's shapes, so a stray tag cannot turn a well-named disk into a journal.
VolumeKind ClassifyVolume(std::string_view name, const std::vector<std::string>& tags) {
    auto tagged = [&](std::string_view tag) { return std::find(tags.begin(), tags.end(), tag) != tags.end(); };
    if (name == "MGT") return VolumeKind::kMetadata;
    if (Shaped(name, "VHD-OLD_", "")) return VolumeKind::kOldCopy;
    // Any other "VHD-" name is looked at for a VHD, as every volume was before names
    // were known; only what it holds makes it a disk.
    if (StartsWith(name, "VHD-")) return VolumeKind::kVhd;
    if (Shaped(name, "LV-", "")) return VolumeKind::kRaw;
    if (Shaped(name, "QCOW2-", "")) return VolumeKind::kQcow2;
    if (Shaped(name, "jvhd_", "")) return VolumeKind::kResizeJournal;
    if (Shaped(name, "", ".cbtlog")) return VolumeKind::kChangeLog;
    if (!JournalKindOf(name).empty() || tagged("journaler")) return VolumeKind::kJournal;
    if (tagged("jvhd")) return VolumeKind::kResizeJournal;
    return VolumeKind::kUnknown;
}

VolumeKind ClassifyFile(std::string_view name) {
    if (Shaped(name, "OLD_", ".vhd")) return VolumeKind::kOldCopy;
    // Any ".vhd" name will do, with or without a uuid, so the "OLD_" shape has to come first. Raw
    // and QCOW2 files need the uuid.
    if (EndsWith(name, ".vhd")) return VolumeKind::kVhd;
    if (Shaped(name, "", ".raw")) return VolumeKind::kRaw;
    if (Shaped(name, "", ".qcow2")) return VolumeKind::kQcow2;
    if (Shaped(name, ".journal-", "")) return VolumeKind::kResizeJournal;
    if (Shaped(name, "", ".cbtlog")) return VolumeKind::kChangeLog;
    return VolumeKind::kUnknown;
}

bool IsDiskKind(VolumeKind kind) {
    return kind == VolumeKind::kVhd || kind == VolumeKind::kRaw || kind == VolumeKind::kQcow2 ||
           kind == VolumeKind::kOldCopy;
}

std::string VolumeKindText(VolumeKind kind, std::string_view name) {
    switch (kind) {
        case VolumeKind::kVhd: return "named as a VHD, but holds no VHD that can be read";
        case VolumeKind::kRaw: return "raw disk";
        case VolumeKind::kQcow2: return "QCOW2 disk";
        case VolumeKind::kOldCopy: return "old copy left by an interrupted coalesce, holds no VHD that can be read";
        case VolumeKind::kJournal: {
            // A volume known as a journal by its tag alone has no kind of work in its name and
            // gets the general text.
            std::string_view work = JournalKindOf(name);
            return work.empty() ? "journal of interrupted work" : "journal of interrupted work (" + std::string(work) + ")";
        }
        case VolumeKind::kResizeJournal: return "journal of an offline resize or coalesce of a VHD";
        case VolumeKind::kChangeLog: return "change-tracking log";
        case VolumeKind::kMetadata: return "the repository's metadata volume";
        case VolumeKind::kFolder: return "folder";
        case VolumeKind::kUnknown: break;
    }
    return "not a kind the scan knows; left alone";
}

namespace {

// The uuid as the name writes it.
std::string_view UuidTextOf(std::string_view location) {
    // Shaped matches whole names and no uuid starts with a prefix's first letter, so a name fits
    // one row at most and the rows' order is free.
    static constexpr std::pair<std::string_view, std::string_view> kShapes[] = {
        {"VHD-OLD_", ""}, {"VHD-", ""}, {"LV-", ""}, {"QCOW2-", ""},
        {"OLD_", ".vhd"}, {"", ".vhd"}, {"", ".raw"}, {"", ".qcow2"}};
    for (const auto& [prefix, suffix] : kShapes)
        if (Shaped(location, prefix, suffix)) return location.substr(prefix.size(), 36);
    return {};
}

}  // namespace

std::string UuidOfLocation(std::string_view location) { return UuidKey(UuidTextOf(location)); }

std::string UuidOfParentName(std::string_view parentName) {
    const size_t cut = parentName.find_last_of("/\\");
    std::string base(cut == std::string_view::npos ? parentName : parentName.substr(cut + 1));
    // For example "VG_XenStorage--<sr>-LV--<uuid>" becomes "VG_XenStorage-<sr>-LV-<uuid>", with
    // the uuid's own doubled dashes made single as well. Other names are left as they are.
    if (StartsWith(base, "VG_XenStorage-")) {
        std::string single;
        for (size_t i = 0; i < base.size(); ++i) {
            single += base[i];
            if (base[i] == '-' && i + 1 < base.size() && base[i + 1] == '-') ++i;
        }
        base = single;
    }
    // A view into `base`, which therefore must not change from here on; UuidKey makes the copy
    // that is returned.
    std::string_view uuid = base;
    if (size_t at = base.rfind("VHD-"); at != std::string::npos)
        uuid = uuid.substr(at + 4);
    else if (at = base.rfind("QCOW2-"); at != std::string::npos)
        uuid = uuid.substr(at + 6);
    else if (at = base.rfind("LV-"); at != std::string::npos)
        uuid = uuid.substr(at + 3);
    else if (EndsWith(uuid, ".vhd") || EndsWith(uuid, ".raw"))
        uuid.remove_suffix(4);
    else if (EndsWith(uuid, ".qcow2"))
        uuid.remove_suffix(6);
    // Whatever the cuts left is checked here, so "disk.vhd" gives "disk" and then an empty result.
    return IsWellFormedUuid(uuid) ? UuidKey(uuid) : std::string();
}

std::string ResizeJournalName(std::string_view location, bool isFile) {
    // The uuid keeps the case the location has; the lower-case key would name another journal
    // where case counts.
    std::string_view uuid = UuidTextOf(location);
    if (uuid.empty()) return {};
    return (isFile ? ".journal-" : "jvhd_") + std::string(uuid);
}

}  // namespace corvanta
