#include "lvm/repository_metadata.h"

#include "lvm/metadata_capture.h"
#include "lvm/metadata_reader.h"
#include "storage/trace.h"

namespace corvanta {

bool IsLvmRepositoryName(std::string_view name) { return name.substr(0, 13) == "VG_XenStorage"; }
bool IsExtRepositoryName(std::string_view name) { return name.substr(0, 10) == "XSLocalEXT"; }

RepositoryMetadata ReadRepositoryMetadata(Drive* drive, uint64_t firstSector, uint64_t lastSector,
                                          const CancelFlag& cancel, StorageRepositoryInfo& slot) {
    RepositoryMetadata result;
    std::string text;
    CaptureOutcome outcome = CaptureMetadataText(drive, firstSector, lastSector, cancel, slot, text,
                                                 &result.unreadableSector);
    if (outcome == CaptureOutcome::kNoLabel) return result;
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
    return result;
}

}  // namespace corvanta
