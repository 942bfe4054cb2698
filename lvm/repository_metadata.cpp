/*
 * Turns a range of drive sectors into a classified repository. The captured metadata text is
 * parsed into a tree, and the first volume group's name decides the kind; a range without a label
 * is searched for a ring left behind instead. The tree and the area's position go into the
 * caller's slot, while the kind, errors and warnings go into the result. ReadRepositoryRing works
 * from the slot's area fields, so it needs a slot that has been filled before.
 */
#include "lvm/repository_metadata.h"

#include "lvm/metadata_capture.h"

#include <string>
#include "lvm/left_ring.h"
#include "lvm/metadata_reader.h"
#include "storage/trace.h"

namespace corvanta {

// A prefix test: substr stops at the end of a shorter name, which then compares unequal.
bool IsLvmRepositoryName(std::string_view name) { return name.substr(0, 13) == "VG_XenStorage"; }
// Large-block names count as EXT here, so code that must tell the two apart has to ask
// IsLargeBlockRepositoryName as well.
bool IsExtRepositoryName(std::string_view name) {
    return name.substr(0, 10) == "XSLocalEXT" || IsLargeBlockRepositoryName(name);
}
bool IsLargeBlockRepositoryName(std::string_view name) { return name.substr(0, 17) == "XSLocalLargeBlock"; }

namespace {

// Member names come sorted, so the first in name order decides, not the first in the text. With
// groups "Data" and "VG_XenStorage-1" the kind stays kNone, because "Data" sorts first.
void Classify(RepositoryMetadata& result, const Json::Value& tree) {
    std::vector<std::string> names = tree.isObject() ? tree.getMemberNames() : std::vector<std::string>{};
    if (names.empty()) {
        result.kind = RepositoryKind::kReaderError;
        result.readerError = "the metadata names no volume group";
        return;
    }
    if (IsLvmRepositoryName(names.front())) result.kind = RepositoryKind::kLvm;
    else if (IsExtRepositoryName(names.front())) result.kind = RepositoryKind::kExt;
    result.largeBlock = IsLargeBlockRepositoryName(names.front());
}

// A range without a label: the ring a removed repository left, its newest version
// read as the newest copy is.
RepositoryMetadata ReadLeftRing(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel,
                                StorageRepositoryInfo& slot) {
    RepositoryMetadata result;
    std::optional<LeftRing> left = FindLeftRing(drive, firstSector, lastSector, cancel);
    if (!left) return result;
    auto ring = std::make_shared<MetadataRing>(FindRingVersions(ReadRingRegion(drive, left->areaSector, left->areaBytes, cancel)));
    if (ring->versions.empty()) return result;
    const RingVersion& newest = ring->versions.back();
    Json::Value tree;
    std::string error;
    // Text that does not parse gives kNone here, not kReaderError: without a label there is no
    // repository to report as broken.
    if (!ParseCopyTree(ring->Text(newest), tree, error)) return result;
    Classify(result, tree);
    // Classify may have set kReaderError, so a fresh result is returned. The slot is written only
    // below this point and keeps its contents on each earlier return.
    if (result.kind != RepositoryKind::kLvm && result.kind != RepositoryKind::kExt) return RepositoryMetadata{};
    slot.metadata = std::move(tree);
    // Counted from the left volume's own first sector, not from firstSector: an area at sector
    // 4104 of a volume at 4096 gives 8. ReadRepositoryRing adds it to slot.firstSector, which must
    // therefore equal pvSector by then.
    slot.metadataAreaOffset = uint32_t(left->areaSector - left->pvSector);
    result.pvSector = left->pvSector;
    slot.metadataAreaSize = uint32_t(left->areaBytes / 512);
    // The last 36 characters are the UUID with its dashes; behind the 14 characters of
    // "VG_XenStorage-" they start at position 14.
    slot.uuid = newest.vgName.size() >= 36 ? newest.vgName.substr(newest.vgName.size() - 36) : std::string();
    result.destroyed = true;
    result.ring = std::move(ring);
    return result;
}

}  // namespace

RepositoryMetadata ReadRepositoryMetadata(Drive* drive, uint64_t firstSector, uint64_t lastSector,
                                          const CancelFlag& cancel, StorageRepositoryInfo& slot) {
    RepositoryMetadata result;
    std::string text;
    MetadataDamage damage;
    CaptureOutcome outcome = CaptureMetadataText(drive, firstSector, lastSector, cancel, slot, text,
                                                 &result.unreadableSector, &damage);
    if (outcome == CaptureOutcome::kNoLabel) return ReadLeftRing(drive, firstSector, lastSector, cancel, slot);
    const std::string newest = damage.damaged ? "the newest metadata copy (" +
                                                    (damage.newestSeqno ? "seqno " + std::to_string(*damage.newestSeqno) + ", " : std::string()) +
                                                    "at drive sector " + std::to_string(damage.copySector) +
                                                    ") is cut short (" + damage.problem + ")"
                                              : std::string();
    if (outcome == CaptureOutcome::kDamaged) {
        result.kind = RepositoryKind::kReaderError;
        result.readerError = newest + ", and the metadata area holds no older whole copy";
        return result;
    }
    // A seqno here means an older copy's text was captured, so the run goes on to parse it and
    // carries the warning along with the kind.
    if (damage.usedSeqno)
        result.olderCopyWarning = newest + "; the older copy seqno " + std::to_string(*damage.usedSeqno) +
                                  " was read instead, and a volume may have moved since it was written: "
                                  "check every disk exported from this repository";
    if (outcome == CaptureOutcome::kReadFailure) {
        result.kind = RepositoryKind::kUnreadable;
        return result;
    }
    CORVANTA_TRACE("parse2\n");
    CORVANTA_TRACE("parse3\n");
    CORVANTA_TRACE("parse4\n");
    // Parsing starts from an empty tree, so members from an earlier use of the slot cannot mix
    // with this text.
    slot.metadata = Json::Value();
    MetadataReader reader;
    if (!reader.parse(text, slot.metadata)) {
        result.kind = RepositoryKind::kReaderError;
        result.readerError =
            reader.errors().empty() ? std::string("the metadata text makes no sense") : reader.errors().front().message;
        return result;
    }
    Classify(result, slot.metadata);
    return result;
}

std::shared_ptr<MetadataRing> ReadRepositoryRing(Drive* drive, const StorageRepositoryInfo& slot, const CancelFlag& cancel) {
    // Offset and size are both kept in sectors, while ReadRingRegion takes the size in bytes.
    const uint64_t areaSector = slot.firstSector + slot.metadataAreaOffset;
    return std::make_shared<MetadataRing>(
        FindRingVersions(ReadRingRegion(drive, areaSector, uint64_t(slot.metadataAreaSize) * 512, cancel)));
}

}  // namespace corvanta
