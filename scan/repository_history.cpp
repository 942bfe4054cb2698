#include "scan/repository_history.h"

#include <cstring>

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
    for (const OverwrittenRun& r : v.overwritten)
        d.overwrittenSpans.push_back({r.firstSector, r.lastSector, r.sinceSeqno, r.byVolume, r.otherGroup});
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

namespace {

enum class Probe { kMayHoldDisk, kNoDisk };

// Whether a deleted VHD or QCOW2 volume's first sectors (a VHD's footer copy and
// header, a QCOW2 header) or last (a VHD's footer) still hold a disk's structures. A
// sector that cannot be read may hold one; a raw disk cannot be told from its bytes.
Probe ProbeDeleted(Drive* drive, const CandidatePlace& place) {
    if (place.kind != VolumeKind::kVhd && place.kind != VolumeKind::kOldCopy && place.kind != VolumeKind::kQcow2)
        return Probe::kMayHoldDisk;
    // The first two sectors in one read where they lie together, as they mostly do; a
    // sector the drive knows to be a hole (a sparse image) holds zeros and is not read.
    auto hole = [&](uint64_t logical) {
        uint64_t at = 0;
        return place.map.Map(logical, at) && at < kSectorLimit && drive->NextData(at * 512) >= at * 512 + 512;
    };
    uint8_t head[1024];
    uint64_t first = 0, second = 0;
    const bool both = place.map.Map(0, first) && place.map.Map(1, second) && second == first + 1 && !(hole(0) && hole(1));
    const int headRead = both ? place.map.Read(drive, 0, 2, head) : -1;
    auto holds = [&](uint64_t logical, const char* magic, size_t length) {
        const uint8_t* bytes = head + 512 * logical;
        uint8_t sector[512];
        if (!both || logical > 1 || headRead != 0) {
            uint64_t at = 0;
            if (!place.map.Map(logical, at)) return false;  // given to another volume since
            if (hole(logical)) return false;
            if (place.map.ReadSector(drive, logical, sector) != 0) return true;
            bytes = sector;
        }
        return std::memcmp(bytes, magic, length) == 0;
    };
    if (place.kind == VolumeKind::kQcow2) return holds(0, "QFI\xfb", 4) ? Probe::kMayHoldDisk : Probe::kNoDisk;
    const uint64_t sectors = place.bytes / 512;
    if (holds(0, "conectix", 8) || holds(1, "cxsparse", 8) || (sectors > 2 && holds(sectors - 1, "conectix", 8)))
        return Probe::kMayHoldDisk;
    return Probe::kNoDisk;
}

std::string Count(size_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::vector<CandidatePlace> DeletedPlaces(VolumeHistory history, Drive* drive, std::vector<OtherVolume>& summary) {
    std::vector<CandidatePlace> places;
    size_t disks = 0, named = 0, moreDisks = 0, moreEmpty = 0;
    for (DeletedVolume& v : history.deleted) {
        v.facts.firstInNameOrder = false;  // a deleted volume is looked at whatever its name
        const std::string id = v.facts.id;
        CandidatePlace place = VolumePlace(std::move(v.facts));
        // Volumes that are no disk by their name (journals, the metadata volume) are not listed.
        if (!IsDiskKind(place.kind)) continue;
        if (ProbeDeleted(drive, place) == Probe::kMayHoldDisk) {
            if (disks == kMostDeletedDisks) {
                ++moreDisks;
                continue;
            }
            ++disks;
        } else {
            if (named == kMostDeletedNamed) {
                ++moreEmpty;
                continue;
            }
            ++named;
        }
        place.counted = false;
        place.deleted = DeletedDiskOf(v);
        place.deleted->volumeId = id;
        places.push_back(std::move(place));
    }
    if (moreDisks)
        summary.push_back({"and " + Count(moreDisks) + " more deleted volumes that may hold disks", 0,
                           "not listed: at most " + Count(kMostDeletedDisks) +
                               " deleted disks are listed, those of the newest metadata versions first",
                           false, true});
    if (moreEmpty)
        summary.push_back({"and " + Count(moreEmpty) + " more deleted volumes that hold no disk", 0,
                           "their first and last sectors hold no disk's structures", false, true});
    return places;
}

}  // namespace corvanta
