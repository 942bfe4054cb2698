#include "vhd/repository_vhd.h"

#include "lvm/volume_group.h"
#include "vhd/vhd_format.h"

namespace corvanta {

std::vector<CandidatePlace> VolumePlaces(const StorageRepositoryInfo& repository, int vg) {
    std::vector<CandidatePlace> places;
    for (VolumeFacts& v : ListVolumes(repository, vg))
        places.push_back({std::move(v.map), v.firstSector, v.lastSector, std::move(v.name)});
    return places;
}

CandidateImages::CandidateImages(Drive* drive, std::vector<CandidatePlace> places)
    : drive_(drive), places_(std::move(places)), count_(int(places_.size())), entries_(size_t(count_)) {}

const VhdLocation* CandidateImages::Get(int j) {
    if (j < 0 || j >= count_) return nullptr;
    Entry& e = entries_[size_t(j)];
    if (!e.loaded) {
        e.loaded = true;
        const ImageMap& map = places_[size_t(j)].map;
        // Volumes laid over the same sectors hold the same image: it is read once.
        std::vector<std::array<uint64_t, 3>> key;
        for (const auto& r : map.Runs()) key.push_back({r.logicalStart, r.sectorCount, r.driveStart});
        auto [seen, added] = byLayout_.try_emplace(key, j);
        if (!added) {
            const Entry& same = entries_[size_t(seen->second)];
            e.valid = same.valid;
            e.load = same.load;
            e.image = same.image;
            return e.valid ? &e.image : nullptr;
        }
        uint64_t start;
        if (map.Map(0, start)) e.load = LoadVhdImage(drive_, map, e.image, true);
        e.valid = e.load.outcome == VhdLoad::kLoaded;
        // Tables are read again when a chain needs them; hundreds of them need not stay.
        e.image.table.clear();
        e.image.table.shrink_to_fit();
    }
    return e.valid ? &e.image : nullptr;
}

VhdLoadResult CandidateImages::LoadResult(int j) {
    if (j < 0 || j >= count_) return {};
    Get(j);
    return entries_[size_t(j)].load;
}

int CandidateImages::FindByUniqueId(const Guid16& uniqueId, int except) {
    // Every candidate is loaded once, and indexed by its footer's unique id in
    // candidate order: a lookup then costs no walk over hundreds of candidates.
    if (!indexed_) {
        indexed_ = true;
        for (int i = 0; i < count_; ++i)
            if (const VhdLocation* image = Get(i)) byUniqueId_[image->footer.uniqueId].push_back(i);
    }
    auto it = byUniqueId_.find(uniqueId);
    if (it == byUniqueId_.end()) return -1;
    for (int i : it->second)
        if (i != except) return i;
    return -1;
}

int ReadRepositoryVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates) {
    record.name = FormatDisplayName("VHD %03lld", j);
    const VhdLocation* found = candidates.Get(j);
    if (!found) return 0;
    record.sectorCount = found->footer.originalSize >> 9;
    record.diskType = found->footer.diskType;
    record.firstSector = candidates.Place(j).firstSector;
    record.lastSector = candidates.Place(j).lastSector;
    record.location = candidates.Place(j).location;
    record.footer = found->footer;
    record.header = found->header;
    record.parentIndex = -1;
    if (record.diskType == kDiskTypeDifferencing)
        record.parentIndex = candidates.FindByUniqueId(record.header.parentUniqueId, j);

    VhdLocation image = *found;
    if (ReadBlockTable(drive, image.map, image.header, image.table) != 0) {
        record.partitionCount = 0;
        return 1;
    }
    auto lookup = [&](const Guid16& id, ImageMap& map) {
        int i = candidates.FindByUniqueId(id);
        if (i < 0) return false;
        map = candidates.Get(i)->map;
        return true;
    };
    VhdChain chain = BuildVhdChain(drive, std::move(image), lookup, candidates.Count());
    ReadVhdPartitions(drive, chain, record);
    return 1;
}

void ResolveParentPositions(StorageRepositoryInfo& repository) {
    VhdList& list = repository.vhds;
    // The first position of each unique id, so that each child looks its parent up once.
    std::map<Guid16, int> firstWithId;
    for (int k = 0; k < list.Count(); ++k) firstWithId.emplace(list.Get(k)->footer.uniqueId, k);
    for (int i = 0; i < list.Count(); ++i) {
        VhdInfo* record = list.Get(i);
        if (record->diskType != kDiskTypeDifferencing || record->parentIndex == -1) continue;
        auto it = firstWithId.find(record->header.parentUniqueId);
        record->parentIndex = it == firstWithId.end() ? -1 : it->second;
    }
}

}  // namespace corvanta
