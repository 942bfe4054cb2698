#pragma once
// From a partition's LVM label to one metadata text for the reader: the copies of
// one volume group, each renamed so that the newest can be chosen by seqno.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "storage/cancel.h"
#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

enum class CaptureOutcome { kText = 0, kNoLabel = 1, kReadFailure = 2, kDamaged = 3 };

// The newest copy, as the area header locates it, is not whole (a cut string, an
// unclosed block). An older whole copy of the ring may have been read instead:
// it may map extents that a newer volume has since taken.
struct MetadataDamage {
    bool damaged = false;
    uint64_t copySector = 0;  // drive sector where the newest copy starts
    std::string problem;      // what is wrong with it, and where
    std::optional<uint64_t> newestSeqno;
    std::optional<uint64_t> usedSeqno;  // the older copy read instead, if any
};

// Largest metadata area we read; a label that claims more is not taken.
inline constexpr uint64_t kMaxMetadataAreaBytes = 64ull << 20;

// Finds the label in the partition's sectors 0..3, reads the metadata area and
// prepares the text. A newest copy that is not whole gives the newest older whole
// copy of the ring (`damage` says so), or kDamaged when there is none. Writes metadataAreaSize, metadataAreaOffset and uuid of the
// slot. Throws ScanCancelled at its checkpoints when the cancel flag is set. On
// kReadFailure, `unreadableSector` (when given) receives the sector that failed.
// lastSector UINT64_MAX is a range whose end is unknown (a drive whose length
// cannot be queried): any area that does not overflow fits it.
CaptureOutcome CaptureMetadataText(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel,
                                   StorageRepositoryInfo& slot, std::string& text,
                                   uint64_t* unreadableSector = nullptr, MetadataDamage* damage = nullptr);

// One copy's text read into a tree as a capture's text is (its volume-group name
// renumbered); false with `error` when the reader refuses it.
bool ParseCopyTree(std::string_view copy, Json::Value& tree, std::string& error);

// The steps, exposed for tests. `buffer` holds "{" and the area text.
// Copy selection: the position just behind the last copy of the first volume group.
size_t SelectCopies(const std::string& buffer, const CancelFlag& cancel);
// Cuts the text at K with "\n}\n" and turns NULs into spaces.
std::string TerminateText(std::string buffer, size_t keep);
// Blanks every "#" to the end of its line.
void BlankComments(std::string& text);
// Gives every volume-group name its own counter (names inside quoted strings are
// left alone); `uuid` receives the UUID of the last name renamed.
void RenumberRepositoryNames(std::string& text, std::string& uuid);
// Offset in `region` (the text region as read) of the first 512-byte boundary
// that begins a metadata copy, or npos.
size_t FindFirstCopyStart(const std::string& region);

}  // namespace corvanta
