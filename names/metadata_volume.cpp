/*
 * Gets a repository's names in two stages: ReadMetadataVolume fetches sectors from the drive, and
 * DecodeMetadataVolume turns bytes into names without touching it. The length in the header steers
 * both, and each clamps it to what is there and to a fixed maximum. The repository's record is
 * searched for tags first, then each fixed-size slot by itself. Trouble is told in `problem`, next
 * to whatever names could still be read.
 */
#include "names/metadata_volume.h"

#include <algorithm>
#include <set>

#include "names/host_text.h"
#include "storage/text_split.h"

namespace corvanta {

namespace {

constexpr size_t kHeaderBytes = 512;
constexpr size_t kRecordEnd = 2048;  // the repository's record fills sectors 1-3
constexpr size_t kSlotBytes = 1024;
// Far more slots than a repository has disks; bounds what a hostile length reads.
constexpr uint64_t kMaxVolumeBytes = kRecordEnd + kSlotBytes * 65536;

// Counts NUL as blank too, so a zeroed sector trims to nothing just as a space-padded one does.
std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A missing tag and an empty one both give an empty string.
std::string Field(std::string_view region, std::string_view tag) {
    auto text = TagText(region, tag);
    return text ? DecodeEntities(*text) : std::string();
}

// None means the tag is missing or holds some other value, which keeps "not recorded" apart from
// "no".
std::optional<bool> Flag(std::string_view region, std::string_view tag) {
    auto text = TagText(region, tag);
    if (!text) return std::nullopt;
    std::string_view v = Trim(*text);
    if (v == "1" || v == "true") return true;
    if (v == "0" || v == "false") return false;
    return std::nullopt;
}

// The header's length: bytes in use, free slots included. None when it is no number.
std::optional<uint64_t> HeaderLength(std::string_view header, std::string& problem) {
    if (header.size() < 5 || header[4] != ':') {
        problem = "its header is not text (an older binary layout, which holds no names we read)";
        return std::nullopt;
    }
    if (header.substr(0, 4) != "XSSM") {
        problem = "its header does not begin with XSSM";
        return std::nullopt;
    }
    std::vector<std::string> fields = SplitOn(std::string(Trim(header)), ':');
    std::string_view digits = fields.size() > 1 ? Trim(fields[1]) : std::string_view();
    // Nineteen digits always fit in 64 bits, so the sum below cannot overflow; twenty might not.
    if (digits.empty() || digits.size() > 19 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        problem = "its header's length is not a number";
        return std::nullopt;
    }
    uint64_t length = 0;
    for (char c : digits) length = length * 10 + uint64_t(c - '0');
    return length;
}

// A slot that names a disk; `freed` tells a slot the host marked free when it
// deleted the disk (its text stays).
bool NamingSlot(std::string_view slot, NamedDisk& disk, bool& freed) {
    freed = Flag(slot, "deleted").value_or(false);
    auto uuid = TagText(slot, "uuid");
    if (!uuid || !IsWellFormedUuid(Trim(*uuid))) return false;  // torn or never written
    disk.uuid = UuidKey(Trim(*uuid));
    // ApplyDatabase looks at this flag and then keeps these names over the database's.
    disk.names.fromMetadataVolume = true;
    disk.names.label = Field(slot, "name_label");
    disk.names.description = Field(slot, "name_description");
    disk.names.snapshot = Flag(slot, "is_a_snapshot");
    if (auto of = TagText(slot, "snapshot_of"); of && IsWellFormedUuid(Trim(*of))) disk.names.snapshotOf = UuidKey(Trim(*of));
    // Stored as the slot writes it, only trimmed; SnapshotTimeText is not applied here.
    if (auto at = TagText(slot, "snapshot_time")) disk.names.snapshotTime = std::string(Trim(*at));
    return true;
}

}  // namespace

MetadataVolume DecodeMetadataVolume(std::span<const uint8_t> bytes) {
    MetadataVolume volume;
    std::string_view header = AsText(bytes.first(std::min(bytes.size(), kHeaderBytes)));
    if (Trim(header).empty()) return volume;  // blank or never written: no metadata, nothing wrong
    volume.present = true;
    std::optional<uint64_t> length = HeaderLength(header, volume.problem);
    if (!length) return volume;
    const size_t end = size_t(std::min<uint64_t>({*length, bytes.size(), kMaxVolumeBytes}));
    std::string_view text = AsText(bytes.first(end));

    // The check also keeps substr within the text, which would throw on a start past its end. A
    // record cut short is still searched: an end of 1000 leaves 488 bytes.
    if (end > kHeaderBytes) {
        std::string_view record = text.substr(kHeaderBytes, std::min(end, kRecordEnd) - kHeaderBytes);
        if (auto uuid = TagText(record, "uuid"); uuid && IsWellFormedUuid(Trim(*uuid))) volume.uuid = UuidKey(Trim(*uuid));
        volume.repository.label = Field(record, "name_label");
        volume.repository.description = Field(record, "name_description");
    }
    // Two sets, so a uuid with both a freed and a live slot appears in both lists;
    // ApplyMetadataVolume then prefers the live one.
    std::set<std::string> seen, seenFreed;
    // Only whole slots are read: with an end of 5000, those at 2048 and 3072 are, but the one at
    // 4096 would need 5120 bytes.
    for (size_t at = kRecordEnd; at + kSlotBytes <= end; at += kSlotBytes) {
        NamedDisk disk;
        bool freed = false;
        if (!NamingSlot(text.substr(at, kSlotBytes), disk, freed)) continue;
        if (!freed && seen.insert(disk.uuid).second) volume.disks.push_back(std::move(disk));
        else if (freed && seenFreed.insert(disk.uuid).second) volume.deletedDisks.push_back(std::move(disk));
    }
    return volume;
}

MetadataVolume ReadMetadataVolume(Drive* drive, const ImageMap& volume) {
    // Only the sectors mapped from the volume's start belong to it.
    uint64_t sectors = 0;
    // Adds up runs until one is empty, so nothing beyond a gap counts. The last run may overshoot
    // the limit, which the next line trims.
    for (uint64_t run; (run = volume.RunLength(sectors)) > 0 && sectors < kMaxVolumeBytes / 512;) sectors += run;
    sectors = std::min(sectors, kMaxVolumeBytes / 512);
    MetadataVolume out;
    std::vector<uint8_t> bytes(kHeaderBytes);
    if (sectors == 0 || volume.ReadSector(drive, 0, bytes.data()) != 0) {
        out.present = true;
        out.problem = sectors == 0 ? "it has no sectors on the drive" : "its first sector cannot be read";
        return out;
    }
    std::string problem;
    // This `problem` is dropped, because DecodeMetadataVolume finds the same one again from the
    // same header.
    std::optional<uint64_t> length = HeaderLength(AsText(bytes), problem);
    // Rounds up to whole sectors, so a length of 2500 takes 5. Clamping comes before the addition,
    // which keeps a huge length from wrapping. Without a length the header alone is enough for the
    // decoder to say why.
    uint64_t wanted = length ? std::min(sectors, (std::min(*length, kMaxVolumeBytes) + 511) / 512) : 1;
    bytes.resize(size_t(wanted * 512));
    std::vector<uint64_t> unreadable;
    // Tries the rest in one read and goes sector by sector only when that fails, so that just the
    // unreadable sectors are lost. Sector 0 is already in the buffer.
    if (wanted > 1 && volume.Read(drive, 1, wanted - 1, bytes.data() + 512) != 0) {
        for (uint64_t s = 1; s < wanted; ++s) {
            uint8_t* at = bytes.data() + s * 512;
            if (volume.ReadSector(drive, s, at) != 0) {
                // Blanks keep whatever a failed read left here from being decoded as names.
                std::fill(at, at + 512, uint8_t(0));
                unreadable.push_back(s);
            }
        }
    }
    out = DecodeMetadataVolume(bytes);
    // The decoder's own problem takes precedence and is not overwritten.
    if (!unreadable.empty() && out.problem.empty()) {
        uint64_t drivesSector = 0;
        // Turns the volume's sector number into the drive's, which is the one the message gives.
        volume.Map(unreadable.front(), drivesSector);
        out.problem = std::to_string(unreadable.size()) + " of its sectors cannot be read (the first is drive sector " +
                      std::to_string(drivesSector) + "); the names they hold are missing";
    }
    return out;
}

}  // namespace corvanta
