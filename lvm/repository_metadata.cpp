#include "lvm/repository_metadata.h"

#include "lvm/metadata_capture.h"

#include <string>
#include "lvm/metadata_reader.h"
#include "storage/trace.h"

namespace corvanta {

bool IsLvmRepositoryName(std::string_view name) { return name.substr(0, 13) == "VG_XenStorage"; }
bool IsExtRepositoryName(std::string_view name) {
    return name.substr(0, 10) == "XSLocalEXT" || IsLargeBlockRepositoryName(name);
}
bool IsLargeBlockRepositoryName(std::string_view name) { return name.substr(0, 17) == "XSLocalLargeBlock"; }

RepositoryMetadata ReadRepositoryMetadata(Drive* drive, uint64_t firstSector, uint64_t lastSector,
                                          const CancelFlag& cancel, StorageRepositoryInfo& slot) {
    RepositoryMetadata result;
    std::string text;
    MetadataDamage damage;
    CaptureOutcome outcome = CaptureMetadataText(drive, firstSector, lastSector, cancel, slot, text,
                                                 &result.unreadableSector, &damage);
    if (outcome == CaptureOutcome::kNoLabel) return result;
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
    slot.metadata = Json::Value();
    MetadataReader reader;
    if (!reader.parse(text, slot.metadata)) {
        result.kind = RepositoryKind::kReaderError;
        result.readerError =
            reader.errors().empty() ? std::string("the metadata text makes no sense") : reader.errors().front().message;
        return result;
    }
    std::vector<std::string> names = slot.metadata.isObject() ? slot.metadata.getMemberNames() : std::vector<std::string>{};
    if (names.empty()) {
        result.kind = RepositoryKind::kReaderError;
        result.readerError = "the metadata names no volume group";
        return result;
    }
    if (IsLvmRepositoryName(names.front())) result.kind = RepositoryKind::kLvm;
    else if (IsExtRepositoryName(names.front())) result.kind = RepositoryKind::kExt;
    result.largeBlock = IsLargeBlockRepositoryName(names.front());
    return result;
}

}  // namespace corvanta
