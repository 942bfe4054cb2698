/*
 * Turns the places in a repository that may hold disks into VhdInfo records with their partitions.
 * VolumePlace sorts volumes into candidate places, and CandidateImages loads the image of a place
 * on first use and finds parents by unique id or by a raw disk's uuid. The reading functions fill
 * one record each and hand a chain of images to ReadVhdPartitions. Until the list is complete, a
 * VHD's parentIndex is a place number; ResolveParentPositions then turns it into a position in the
 * list, so it must run after the records are in their final order.
 */
#include "vhd/repository_vhd.h"

#include <algorithm>

#include "lvm/volume_group.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {

// Kinds whose place may hold a VHD: named as one, an old copy, or a name the host
// does not give (the scan has always looked inside those).
bool MayHoldVhd(VolumeKind kind) {
    return kind == VolumeKind::kVhd || kind == VolumeKind::kOldCopy || kind == VolumeKind::kUnknown;
}

}  // namespace

// Map and name are moved out of v, so the code below uses place.location for the name; the tags
// stay in v and can still be read.
CandidatePlace VolumePlace(VolumeFacts v) {
    CandidatePlace place{std::move(v.map), v.firstSector, v.lastSector, std::move(v.name)};
    place.kind = ClassifyVolume(place.location, v.tags);
    // Narrower than MayHoldVhd: an old copy is not examined by the scan, yet Get still loads it,
    // so it can serve as a parent.
    place.examined = !v.firstInNameOrder && place.kind != VolumeKind::kOldCopy && MayHoldVhd(place.kind);
    place.counted = !v.firstInNameOrder;
    place.bytes = v.sectors * 512;
    place.hiddenTag = std::find(v.tags.begin(), v.tags.end(), "hidden") != v.tags.end();
    return place;
}

std::vector<CandidatePlace> VolumePlaces(const StorageRepositoryInfo& repository, int vg) {
    std::vector<CandidatePlace> places;
    for (VolumeFacts& v : ListVolumes(repository, vg, true)) places.push_back(VolumePlace(std::move(v)));
    return places;
}

CandidateImages::CandidateImages(Drive* drive, std::vector<CandidatePlace> places)
    : drive_(drive), places_(std::move(places)), count_(int(places_.size())), entries_(size_t(count_)) {
    // emplace keeps the first entry, so of two raw disks with one uuid the lower place is found.
    for (int j = 0; j < count_; ++j)
        if (places_[size_t(j)].kind == VolumeKind::kRaw) rawByUuid_.emplace(UuidOfLocation(places_[size_t(j)].location), j);
}

// Loads on the first call and answers from the entry afterwards. Null means that j is out of range
// or the place holds no usable image. The pointer leads into entries_, and its block table is
// empty.
const VhdLocation* CandidateImages::Get(int j) {
    if (j < 0 || j >= count_) return nullptr;
    Entry& e = entries_[size_t(j)];
    if (!e.loaded) {
        // Set before the attempt, so a place that fails is not read again on every call.
        e.loaded = true;
        if (!MayHoldVhd(places_[size_t(j)].kind)) return nullptr;
        const ImageMap& map = places_[size_t(j)].map;
        // Volumes laid over the same sectors hold the same image: it is read once.
        std::vector<std::array<uint64_t, 3>> key;
        for (const auto& r : map.Runs()) key.push_back({r.logicalStart, r.sectorCount, r.driveStart});
        // The first place with a layout registers itself and goes on to load; a later one with
        // identical runs copies that result, failure included.
        auto [seen, added] = byLayout_.try_emplace(key, j);
        if (!added) {
            const Entry& same = entries_[size_t(seen->second)];
            e.valid = same.valid;
            e.load = same.load;
            e.image = same.image;
            return e.valid ? &e.image : nullptr;
        }
        uint64_t start;
        // When no run covers the first sector nothing is read, and the entry keeps its default
        // load result.
        if (map.Map(0, start)) e.load = LoadVhdImage(drive_, map, e.image, true, true, places_[size_t(j)].bytes / 512);
        e.valid = e.load.outcome == VhdLoad::kLoaded;
        // Tables are read again when a chain needs them; hundreds of them need not stay.
        e.image.table.clear();
        // clear alone would keep the memory allocated.
        e.image.table.shrink_to_fit();
    }
    return e.valid ? &e.image : nullptr;
}

VhdLoadResult CandidateImages::LoadResult(int j) {
    if (j < 0 || j >= count_) return {};
    // Called for its effect: it makes sure the load has been tried before the result is returned.
    Get(j);
    return entries_[size_t(j)].load;
}

// Gives the first place with this id other than except, or −1. With the id at places 4 and 7,
// except 4 gives 7.
int CandidateImages::FindByUniqueId(const Guid16& uniqueId, int except) {
    // Every place is loaded once and indexed by its footer's unique id: the places
    // the scan examines first, in place order, then the others (old copies, images
    // mid-resize), which a child finds only when no examined image carries the id.
    if (!indexed_) {
        indexed_ = true;
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < count_; ++i) {
                const VhdLocation* image = Get(i);
                if (!image) continue;
                bool first = places_[size_t(i)].examined && !IsPoisoned(image->footer);
                // Pass 0 takes the images where first is true and pass 1 the rest, so each image
                // is entered once.
                if (first == (pass == 0)) byUniqueId_[image->footer.uniqueId].push_back(i);
            }
    }
    auto it = byUniqueId_.find(uniqueId);
    if (it == byUniqueId_.end()) return -1;
    for (int i : it->second)
        if (i != except) return i;
    return -1;
}

int CandidateImages::FindRawDisk(const std::string& parentName) const {
    auto it = rawByUuid_.find(UuidOfParentName(parentName));
    return it == rawByUuid_.end() ? -1 : it->second;
}

// Does not check j: it must be a valid place number, such as one from FindRawDisk.
VhdLocation CandidateImages::RawDisk(int j) const { return MakeRawLocation(places_[size_t(j)].map, places_[size_t(j)].bytes); }

// A raw parent is tried by name first; if none is found, the unique id decides. On failure false
// is returned and place is not written.
bool CandidateImages::LoadParent(const VhdLocation& child, VhdLocation& parent, int* place) {
    int i = HasRawParent(child) ? FindRawDisk(child.header.parentName) : -1;
    if (i >= 0) {
        parent = RawDisk(i);
    } else {
        i = FindByUniqueId(child.header.parentUniqueId);
        // Loaded afresh from the map, since the image Get holds has lost its table. Get cannot
        // return null here, as only places with an image are indexed.
        if (i < 0 || LoadVhdImage(drive_, Get(i)->map, parent, true, true, places_[size_t(i)].bytes / 512).outcome !=
                         VhdLoad::kLoaded)
            return false;
    }
    if (place) *place = i;
    return true;
}

// Returns 0 when the place holds no usable image, with just the name set, and 1 when the record
// was filled.
int ReadRepositoryVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates) {
    record.name = FormatDisplayName("VHD %03lld", j);
    const VhdLocation* found = candidates.Get(j);
    if (!found) return 0;
    const CandidatePlace& place = candidates.Place(j);
    record.sectorCount = found->footer.currentSize >> 9;
    record.diskType = found->footer.diskType;
    record.firstSector = place.firstSector;
    record.lastSector = place.lastSector;
    record.location = place.location;
    record.locationIsFile = place.isFile;
    record.volumeBytes = place.bytes;
    record.footer = found->footer;
    record.header = found->header;
    record.parentIndex = -1;
    record.interruptedResize = IsPoisoned(found->footer);
    record.footerFromEnd = found->footerFromEnd;
    record.footerCopyUnreadable = found->footerCopyUnreadable;
    if (record.diskType == kDiskTypeDifferencing) {
        // Passing j as the exception keeps a disk from being taken as its own parent. The result
        // is a place number, or −1 when no parent is among the places.
        int raw = HasRawParent(*found) ? candidates.FindRawDisk(found->header.parentName) : -1;
        record.parentIndex = raw >= 0 ? raw : candidates.FindByUniqueId(record.header.parentUniqueId, j);
    }

    // A copy, so the block table read next belongs to the chain and the candidates stay small.
    VhdLocation image = *found;
    if (ReadBlockTable(drive, image.map, image.header, image.table) != 0) {
        // A disk with an unreadable block table is still listed, without partitions.
        record.partitionCount = 0;
        return 1;
    }
    auto lookup = [&](const VhdLocation& child, VhdLocation& parent) { return candidates.LoadParent(child, parent); };
    VhdChain chain = BuildVhdChain(drive, std::move(image), lookup, candidates.Count());
    ReadVhdPartitions(drive, chain, record);
    return 1;
}

// Fills the fields for a disk without a VHD header and leaves the name to the caller. The size
// comes from bytes, which can be less than the place holds, as with a fixed VHD whose footer
// follows its data.
void FillPlaceRecord(VhdInfo& record, const CandidatePlace& place, DiskFormat format, uint64_t bytes) {
    record.format = format;
    record.diskType = 0;
    record.sectorCount = bytes / 512;
    record.firstSector = place.firstSector;
    record.lastSector = place.lastSector;
    record.location = place.location;
    record.locationIsFile = place.isFile;
    record.volumeBytes = place.bytes;
    record.footer = {};
    record.footer.currentSize = record.footer.originalSize = bytes;
    record.footer.hidden = place.hiddenTag ? 1 : 0;
    record.parentIndex = -1;
    record.partitionCount = 0;
}

void ReadRepositoryRawDisk(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates) {
    FillPlaceRecord(record, candidates.Place(j), DiskFormat::kRaw, candidates.Place(j).bytes);
    VhdChain chain;
    // A raw disk has no parent, so the chain is this one image.
    chain.images.push_back(candidates.RawDisk(j));
    ReadVhdPartitions(drive, chain, record);
}

// Each false return comes before the record is touched, so the caller can go on to read the place
// as something else.
bool ReadRepositoryFixedVhd(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates) {
    const CandidatePlace& place = candidates.Place(j);
    // The smallest possible case is one sector of data and one of footer.
    if (place.bytes < 1024) return false;
    std::array<uint8_t, 512> raw{};
    VhdFooter footer;
    // The footer is expected in the last whole sector: a place of 1048576 bytes is read at sector
    // 2047.
    if (place.map.ReadSector(drive, place.bytes / 512 - 1, raw.data()) != 0) return false;
    DecodeVhdFooter(raw, footer);
    // The data must fit in front of the footer: with 1048576 bytes, currentSize may be at most
    // 1048064.
    if (!FixedFooterLooksValid(raw, footer) || footer.currentSize > place.bytes / 512 * 512 - 512) return false;
    FillPlaceRecord(record, place, DiskFormat::kRaw, footer.currentSize);
    // Has to follow FillPlaceRecord, which sets the type to 0 and clears the footer.
    record.diskType = kDiskTypeFixed;
    footer.hidden = footer.hidden || place.hiddenTag ? 1 : 0;
    record.footer = footer;
    VhdChain chain;
    // Sized by the footer's currentSize, so the footer itself is not part of the guest's disk.
    chain.images.push_back(MakeRawLocation(place.map, footer.currentSize));
    ReadVhdPartitions(drive, chain, record);
    return true;
}

// Works in two passes: the first indexes all records, the second looks parents up, so a parent may
// stand after its child in the list.
void ResolveParentPositions(StorageRepositoryInfo& repository) {
    VhdList& list = repository.vhds;
    // The first position of each unique id (VHDs before the disks listed after them),
    // and each raw disk by its uuid, so each child looks its parent up once.
    std::map<Guid16, int> firstWithId;
    std::map<std::string, int> rawByUuid, qcow2ByUuid;
    for (int k = 0; k < list.Count(); ++k) {
        const VhdInfo* record = list.Get(k);
        // emplace ignores a key it already has, so the lowest position wins among duplicates.
        if (record->format == DiskFormat::kVhd) firstWithId.emplace(record->footer.uniqueId, k);
        if (record->format == DiskFormat::kRaw) rawByUuid.emplace(UuidOfLocation(record->location), k);
        if (record->format == DiskFormat::kQcow2 && !record->deleted)
            qcow2ByUuid.emplace(UuidOfLocation(record->location), k);
    }
    for (int i = 0; i < list.Count(); ++i) {
        VhdInfo* record = list.Get(i);
        if (record->format == DiskFormat::kQcow2 && !record->backingFile.empty()) {
            // A QCOW2 disk's backing image, by the uuid its backing name carries.
            const std::string uuid = UuidOfParentName(record->backingFile);
            auto q = qcow2ByUuid.find(uuid);
            auto raw = rawByUuid.find(uuid);
            // A QCOW2 disk is preferred to a raw one with the same uuid. An empty uuid gives −1 at
            // once, so that it cannot match another record's empty key.
            record->parentIndex = uuid.empty() ? -1 : q != qcow2ByUuid.end() ? q->second : raw != rawByUuid.end() ? raw->second : -1;
            continue;
        }
        // A parentIndex of −1 means that reading found no parent, and it stays −1.
        if (record->format != DiskFormat::kVhd || record->diskType != kDiskTypeDifferencing ||
            record->parentIndex == -1)
            continue;
        // HasRawParent takes an image, so a temporary one is given the record's footer and header.
        VhdLocation child;
        child.footer = record->footer;
        child.header = record->header;
        if (HasRawParent(child)) {
            if (auto raw = rawByUuid.find(UuidOfParentName(record->header.parentName)); raw != rawByUuid.end()) {
                record->parentIndex = raw->second;
                continue;
            }
        }
        auto it = firstWithId.find(record->header.parentUniqueId);
        // A parent that was found as a place but is not in the list ends as −1, so no stale place
        // number remains.
        record->parentIndex = it == firstWithId.end() ? -1 : it->second;
    }
}

}  // namespace corvanta
