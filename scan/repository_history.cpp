#include "scan/repository_history.h"

namespace corvanta {

VolumeHistory RepositoryHistory(Drive* drive, const StorageRepositoryInfo& slot, const RepositoryMetadata& found,
                                const CancelFlag& cancel) {
    if (found.kind != RepositoryKind::kLvm) return {};
    std::shared_ptr<MetadataRing> ring = found.ring ? found.ring : ReadRepositoryRing(drive, slot, cancel);
    return ReadVolumeHistory(*ring, slot, found.destroyed, &cancel);
}

DeletedDisk DeletedDiskOf(const DeletedVolume& v) {
    DeletedDisk d;
    d.volumeId = v.facts.id;
    d.seqno = v.seqno;
    d.creationTime = v.creationTime;
    d.otherGroup = v.otherGroup;
    d.overwritten = OverwrittenText(v.overwritten);
    d.uncertain = v.uncertain;
    return d;
}

std::string DeletedWarning(const DeletedDisk& d) {
    std::string text;
    if (!d.overwritten.empty())
        text = "a deleted disk whose sectors were partly given to other volumes since (" + d.overwritten +
               "): those sectors are not its own and read as unreadable";
    if (!d.uncertain.empty())
        text += (text.empty() ? "a deleted disk: " : "; ") + d.uncertain + ": check what is exported from it";
    return text;
}

std::vector<CandidatePlace> DeletedPlaces(VolumeHistory history) {
    std::vector<CandidatePlace> places;
    for (DeletedVolume& v : history.deleted) {
        DeletedDisk facts = DeletedDiskOf(v);
        v.facts.firstInNameOrder = false;  // a deleted volume is looked at whatever its name
        CandidatePlace place = VolumePlace(std::move(v.facts));
        place.counted = false;
        place.deleted = std::move(facts);
        places.push_back(std::move(place));
    }
    return places;
}

}  // namespace corvanta
