/*
 * Builds a repository's disk list from its candidate places in three passes: the examined VHDs,
 * the other live disks, then the deleted ones. ListRepositoryDisks runs the passes, and
 * ReadOtherDisk picks the reader for a place in the last two. Live volumes that prove to be no
 * disk go to otherVolumes with a text saying why. Names and parent positions come last, once the
 * order of the list is final.
 */
#include "scan/repository_disks.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "disks/qcow2_disk.h"
#include "disks/qcow2_header.h"
#include "lvm/volume_history.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {

// The repository's QCOW2 and raw disks by the uuid in their names: where a QCOW2
// image's backing name leads.
class DiskPlacesByUuid {
public:
    explicit DiskPlacesByUuid(CandidateImages& candidates) {
        for (int j = 0; j < candidates.Count(); ++j) {
            const CandidatePlace& p = candidates.Place(j);
            // Deleted disks are left out, so a backing name leads only to a live one. Should two
            // places share a uuid, emplace keeps the first.
            if (!p.deleted && (p.kind == VolumeKind::kQcow2 || p.kind == VolumeKind::kRaw))
                places_.emplace(UuidOfLocation(p.location), ImagePlaceOnDrive{p.map, p.bytes, p.location});
        }
    }
    std::optional<ImagePlaceOnDrive> operator()(const std::string& uuid) const {
        auto it = places_.find(uuid);
        if (it == places_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, ImagePlaceOnDrive> places_;
};

void ReadQcow2Disk(VhdInfo& record, Drive* drive, const CandidatePlace& place, const DiskPlacesByUuid& disks,
                   Qcow2Chains& chains) {
    // The header and, where it can be read, the virtual disk: each image is read once
    // for every disk whose chain holds it.
    Qcow2Disk disk = OpenQcow2Disk(drive, {place.map, place.bytes, place.location}, std::cref(disks), &chains);
    const Qcow2Header& header = disk.header;
    // The size is cut to whole 512-byte sectors: 1000000 bytes become 999936. An invalid header
    // gives 0, but the disk is still listed, with its problem.
    FillPlaceRecord(record, place, DiskFormat::kQcow2, header.valid ? header.virtualSize / 512 * 512 : 0);
    record.backingFile = header.backingFile;
    record.formatProblem = header.problem;
    if (!header.valid) return;
    // Set only for a valid header. If the virtual disk cannot be opened, these facts stay, with
    // the reason in notReadable, and no partitions are read.
    Qcow2Facts& facts = record.qcow2.emplace();
    facts.version = header.version;
    facts.clusterSize = header.ClusterSize();
    facts.backingFormat = header.backingFormat;
    facts.features = header.FeatureText();
    if (!disk.drive) {
        facts.notReadable = disk.problem;
        return;
    }
    facts.missingBacking = disk.missingBacking;
    // Its partitions, read through its virtual disk as a raw disk's are.
    VhdChain chain;
    // disk.drive presents the virtual disk from its sector 0, so one contiguous raw image
    // describes it. The map counts on that disk, which is why disk.drive and not the repository's
    // drive is passed on the next line.
    chain.images.push_back(MakeRawLocation(ImageMap::Contiguous(0), header.virtualSize));
    ReadVhdPartitions(disk.drive.get(), chain, record);
}

std::string UnreadableText(const VhdLoadResult& load) {
    return std::string("holds a VHD whose ") + load.structure + " cannot be read (drive sector " +
           std::to_string(load.unreadableSector) + ")";
}

// A disk the VHD loop did not list: a raw or QCOW2 disk, an old copy, a VHD caught
// mid-resize, or a fixed VHD.
bool ReadOtherDisk(VhdInfo& record, Drive* drive, int j, CandidateImages& candidates, const std::set<std::string>& names,
                   const DiskPlacesByUuid& disks, Qcow2Chains& chains) {
    const CandidatePlace& place = candidates.Place(j);
    if (place.kind == VolumeKind::kRaw) {
        ReadRepositoryRawDisk(record, drive, j, candidates);
        return true;
    }
    if (place.kind == VolumeKind::kQcow2) {
        ReadQcow2Disk(record, drive, place, disks, chains);
        return true;
    }
    // When this read fails, a place of kind kVhd falls through to the fixed VHD reader at the end;
    // an old copy does not, and is then reported as no disk.
    if ((place.kind == VolumeKind::kVhd || place.kind == VolumeKind::kOldCopy) &&
        ReadRepositoryVhd(record, drive, j, candidates)) {
        record.oldCopy = place.kind == VolumeKind::kOldCopy;
        if (record.interruptedResize) {
            std::string journal = ResizeJournalName(place.location, place.isFile);
            // The journal is recorded only if a volume of that name is among the places, deleted
            // ones included.
            if (!journal.empty() && names.count(journal)) record.journal = journal;
        }
        return true;
    }
    return place.kind == VolumeKind::kVhd && ReadRepositoryFixedVhd(record, drive, j, candidates);
}

std::string NotADiskText(CandidateImages& candidates, int j) {
    const CandidatePlace& place = candidates.Place(j);
    // The most specific reason wins: an unreadable structure first, then damaged footers, and the
    // plain kind of the volume when neither applies.
    VhdLoadResult load = candidates.LoadResult(j);
    return load.outcome == VhdLoad::kUnreadable ? UnreadableText(load)
           : load.footersDamaged
               ? "holds a VHD header and block table, but its footer copy and its footer at the end are both "
                 "damaged, so its size and id are unknown"
               : VolumeKindText(place.kind, place.location);
}

}  // namespace

void ListRepositoryDisks(StorageRepositoryInfo& repository, Drive* drive, std::vector<CandidatePlace> places,
                         CancelFlag& cancel, const DiskListingHooks& hooks) {
    repository.vhds.Clear();
    repository.otherVolumes.clear();
    CandidateImages candidates(drive, std::move(places));
    const int n = candidates.Count();
    // Both vectors are indexed by candidate, not by position in repository.vhds, so sorting that
    // list does not disturb them.
    std::vector<bool> listed(static_cast<size_t>(n), false);
    std::vector<std::string> unreadable(static_cast<size_t>(n));

    // The VHDs, as the scan has always found them.
    int counted = 0;
    // The total is needed before the first progress call. With five places of which three are
    // counted, the hook gets 1 of 3, 2 of 3 and 3 of 3, whether or not those places turn out to be
    // disks.
    for (int j = 0; j < n; ++j) counted += candidates.Place(j).counted ? 1 : 0;
    int done = 0;
    for (int j = 0; j < n; ++j) {
        // A cancel leaves by exception here, with both result lists holding what was gathered so
        // far and the disks not yet named.
        CancelCheckpoint(cancel);
        const CandidatePlace& place = candidates.Place(j);
        if (place.examined && !place.deleted) {
            auto record = std::make_unique<VhdInfo>();
            // A VHD caught mid-resize is read but not listed here. The next pass takes it up
            // through ReadOtherDisk, which also looks for its journal.
            if (ReadRepositoryVhd(*record, drive, j, candidates) && !record->interruptedResize) {
                repository.vhds.Append(std::move(record));
                listed[size_t(j)] = true;
            } else if (VhdLoadResult load = candidates.LoadResult(j); load.outcome == VhdLoad::kUnreadable) {
                // The image may be there, and its children need it: never dropped in silence.
                if (hooks.because)
                    hooks.because({ScanReason::Kind::kUnreadableImage, 0, 0, load.unreadableSector, load.structure,
                                   {}, place.location});
                unreadable[size_t(j)] = UnreadableText(load);
            }
        }
        if (place.counted && hooks.progress) hooks.progress(++done, counted);
    }
    // Sorted before the extras are appended, so they stay behind these VHDs whatever their own
    // order.
    if (repository.vhds.Count() > 1) repository.vhds.Sort();

    // The other disks, and what is not a disk.
    VhdList extras;
    const DiskPlacesByUuid disks(candidates);
    // Shared by the live and the deleted pass, so images read for one disk can serve a later one.
    Qcow2Chains chains;
    std::set<std::string> names;
    for (int j = 0; j < n; ++j) names.insert(candidates.Place(j).location);
    for (int j = 0; j < n; ++j) {
        CancelCheckpoint(cancel);
        if (listed[size_t(j)] || candidates.Place(j).deleted) continue;
        const CandidatePlace& place = candidates.Place(j);
        auto record = std::make_unique<VhdInfo>();
        if (ReadOtherDisk(*record, drive, j, candidates, names, disks, chains)) {
            record->listedAfter = true;
            extras.Append(std::move(record));
            continue;
        }
        // The first pass already worded the reason for an image it could not read; the other
        // volumes get theirs now.
        std::string what = unreadable[size_t(j)];
        if (what.empty()) what = NotADiskText(candidates, j);
        repository.otherVolumes.push_back({place.location, place.bytes, what});
    }
    if (extras.Count() > 1) extras.Sort();
    for (int i = 0; i < extras.Count(); ++i) {
        // extras still owns this record, so its contents are moved into a new one. The emptied
        // record is not used again.
        VhdInfo* record = extras.Get(i);
        repository.vhds.Append(std::make_unique<VhdInfo>(std::move(*record)));
    }
    // Disks only older metadata versions list, in the history's order (the newest
    // version that lists them first), numbered after every live disk.
    for (int j = 0; j < n; ++j) {
        CancelCheckpoint(cancel);
        const CandidatePlace& place = candidates.Place(j);
        if (!place.deleted) continue;
        auto record = std::make_unique<VhdInfo>();
        if (ReadOtherDisk(*record, drive, j, candidates, names, disks, chains)) {
            record->listedAfter = true;
            record->deleted = place.deleted;
            repository.vhds.Append(std::move(record));
        } else if (IsDiskKind(place.kind)) {
            // Only volumes of a disk kind are reported once deleted; a deleted volume of another
            // kind gets no entry, unlike a live one.
            repository.otherVolumes.push_back({place.location, place.bytes,
                                               "deleted, last listed by metadata " +
                                                   VersionText(place.deleted->seqno, place.deleted->creationTime) + "; " +
                                                   NotADiskText(candidates, j)});
        }
    }
    for (int i = 0; i < repository.vhds.Count(); ++i) {
        VhdInfo& vhd = *repository.vhds.Get(i);
        // The number is the final position, counted from 0 across all three groups: the thirteenth
        // disk is "VHD 012".
        vhd.name = FormatDisplayName("VHD %03lld", i);
        // Listed all the same, but what could not be read is always said.
        if (vhd.footerCopyUnreadable && !vhd.deleted && hooks.because)
            hooks.because({ScanReason::Kind::kUnreadableFooterCopy, 0, 0, *vhd.footerCopyUnreadable, {}, {}, vhd.location});
    }
    // Has to follow the last append and sort, which would shift the positions it works with.
    ResolveParentPositions(repository);
}

}  // namespace corvanta
