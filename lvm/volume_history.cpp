#include "lvm/volume_history.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <unordered_set>

#include "lvm/metadata_capture.h"

namespace corvanta {

namespace {

void CollectIds(const Json::Value& v, std::unordered_set<std::string>& ids, int depth = 0) {
    if (depth > 8 || !v.isObject()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->isString() && it.name() == "id") ids.insert(it->asString());
        else if (it->isObject()) CollectIds(*it, ids, depth + 1);
    }
}

// Whether the text names an id the newest version does not: found by the id lines
// alone, so that versions of live volumes only are never read into a tree.
bool NamesOtherIds(std::string_view text, const std::unordered_set<std::string>& known) {
    static constexpr std::string_view kKey = "\nid = \"";
    for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
        size_t start = at + kKey.size();
        size_t end = text.find('"', start);
        if (end == std::string_view::npos || end - start > 64) return true;
        if (!known.count(std::string(text.substr(start, end - start)))) return true;
    }
    return false;
}

struct ParsedVersion {
    const RingVersion* version = nullptr;
    bool otherGroup = false;
    bool parsed = false;
    std::vector<VolumeFacts> volumes;
};

// For each drive sector, the earliest version so far that gave it to a volume: the
// versions are painted newest first, so once version i is painted every sector holds
// the first version from i on that allocated it. A deleted volume last listed by
// version i asks before i is painted, which gives the first version after it.
class FirstOwners {
public:
    struct Owner {
        uint64_t last = 0;
        const RingVersion* version = nullptr;
        std::string volume;
    };

    void Paint(uint64_t first, uint64_t last, const RingVersion* version, const std::string& volume) {
        auto it = owners_.lower_bound(first);
        if (it != owners_.begin()) {
            auto before = std::prev(it);
            if (before->second.last >= first) {
                // Split the entry that begins before the painted range.
                Owner tail = before->second;
                before->second.last = first - 1;
                if (tail.last > last) owners_.emplace(last + 1, tail);
                it = owners_.lower_bound(first);
            }
        }
        while (it != owners_.end() && it->first <= last) {
            if (it->second.last > last) {
                Owner tail = std::move(it->second);
                owners_.erase(it);
                owners_.emplace(last + 1, std::move(tail));
                break;
            }
            it = owners_.erase(it);
        }
        owners_.emplace(first, Owner{last, version, volume});
    }

    // Each painted piece of [first, last], in order.
    template <typename Each>
    void Query(uint64_t first, uint64_t last, Each each) const {
        auto it = owners_.upper_bound(first);
        if (it != owners_.begin() && std::prev(it)->second.last >= first) --it;
        for (; it != owners_.end() && it->first <= last; ++it)
            each(std::max(first, it->first), std::min(last, it->second.last), it->second);
    }

private:
    std::map<uint64_t, Owner> owners_;
};

// The sectors of `d` that later versions gave to other volumes, with the first
// version that did.
std::vector<OverwrittenRun> Overwritten(const VolumeFacts& d, const std::string& group, const FirstOwners& owners) {
    std::vector<OverwrittenRun> runs;
    for (const ImageRun& r : d.map.Runs()) {
        if (r.driveStart == ImageRun::kHole || r.sectorCount == 0) continue;
        const uint64_t first = r.driveStart, last = r.driveStart + r.sectorCount - 1;
        owners.Query(first, last, [&](uint64_t a, uint64_t b, const FirstOwners::Owner& o) {
            const uint64_t x = r.logicalStart + (a - first), y = r.logicalStart + (b - first);
            const bool other = o.version->vgId != group;
            if (!runs.empty() && runs.back().lastSector + 1 == x && runs.back().sinceSeqno == o.version->seqno &&
                runs.back().byVolume == o.volume && runs.back().otherGroup == other) {
                runs.back().lastSector = y;
                return;
            }
            runs.push_back({x, y, o.version->seqno, o.volume, other});
        });
    }
    std::sort(runs.begin(), runs.end(), [](const OverwrittenRun& a, const OverwrittenRun& b) { return a.firstSector < b.firstSector; });
    return runs;
}

std::string MissingAfter(uint64_t seqno, const std::vector<uint64_t>& present, uint64_t newest) {
    // `present`: the group's seqnos in the ring, ascending.
    uint64_t expect = seqno + 1;
    for (uint64_t s : present) {
        if (s <= seqno) continue;
        if (s > newest) break;
        if (s != expect)
            return "the versions " + std::to_string(expect) + (s - 1 > expect ? "-" + std::to_string(s - 1) : "") +
                   " that followed are no longer in the metadata area, so what they gave its extents to is not known";
        expect = s + 1;
    }
    return {};
}

}  // namespace

ImageMap WithoutSectors(const ImageMap& map, const std::vector<std::pair<uint64_t, uint64_t>>& sectors) {
    // The ranges sorted and joined where they meet, so that at most one begins before a run.
    std::vector<std::pair<uint64_t, uint64_t>> cut;
    std::vector<std::pair<uint64_t, uint64_t>> sorted = sectors;
    std::sort(sorted.begin(), sorted.end());
    for (auto [a, b] : sorted) {
        if (a > b) continue;
        if (!cut.empty() && (cut.back().second == UINT64_MAX || a <= cut.back().second + 1))
            cut.back().second = std::max(cut.back().second, b);
        else
            cut.push_back({a, b});
    }
    std::vector<ImageRun> runs;
    auto keep = [&](const ImageRun& r, uint64_t x, uint64_t y) {
        runs.push_back({x, y - x + 1, r.driveStart == ImageRun::kHole ? ImageRun::kHole : r.driveStart + (x - r.logicalStart)});
    };
    for (const ImageRun& r : map.Runs()) {
        if (r.sectorCount == 0) continue;
        const uint64_t last = r.logicalStart + r.sectorCount - 1;
        uint64_t from = r.logicalStart;  // the first sector not yet kept or cut
        auto it = std::upper_bound(cut.begin(), cut.end(), std::make_pair(r.logicalStart, UINT64_MAX));
        if (it != cut.begin() && std::prev(it)->second >= r.logicalStart) --it;
        for (; it != cut.end() && it->first <= last && from <= last; ++it) {
            if (it->second < from) continue;
            if (it->first > from) keep(r, from, it->first - 1);
            if (it->second >= last) {
                from = last + 1;
                break;
            }
            from = std::max(from, it->second + 1);
        }
        if (from <= last) keep(r, from, last);
    }
    return ImageMap(std::move(runs));
}

std::string OverwrittenText(const std::vector<OverwrittenRun>& runs) {
    std::string text;
    for (const OverwrittenRun& r : runs) {
        if (!text.empty()) text += "; ";
        text += "sectors " + std::to_string(r.firstSector) + "-" + std::to_string(r.lastSector) + ": overwritten " +
                (r.otherGroup ? "by the repository made over it (version " + std::to_string(r.sinceSeqno) + ", "
                              : "since version " + std::to_string(r.sinceSeqno) + " by ") +
                r.byVolume + (r.otherGroup ? ")" : "");
    }
    return text;
}

std::string VersionText(uint64_t seqno, const std::string& creationTime) {
    std::string text = "seqno " + std::to_string(seqno);
    // 0 is no time (a writer that does not keep one).
    if (creationTime.empty() || creationTime.size() > 12 || creationTime.find_first_not_of('0') == std::string::npos)
        return text;
    std::time_t t = std::time_t(std::stoll(creationTime));
    std::tm tm{};
    char buffer[40];
    if (gmtime_r(&t, &tm) && std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm))
        text += std::string(", written ") + buffer;
    return text;
}

VolumeHistory ReadVolumeHistory(const MetadataRing& ring, const StorageRepositoryInfo& repository, bool destroyed,
                                const CancelFlag* cancel) {
    VolumeHistory history;
    if (ring.versions.empty()) return history;

    // The live group: the newest copy's, or for a destroyed repository the group of
    // the highest seqno.
    std::string liveGroup;
    uint64_t liveSeqno = 0;
    std::unordered_set<std::string> liveIds;
    if (destroyed) {
        auto newest = std::max_element(ring.versions.begin(), ring.versions.end(),
                                       [](const RingVersion& a, const RingVersion& b) { return a.seqno < b.seqno; });
        liveGroup = newest->vgId;
        liveSeqno = newest->seqno;
    } else {
        const int vg = SelectVolumeGroup(repository.metadata);
        if (!repository.metadata.isObject() || repository.metadata.size() <= Json::ArrayIndex(vg)) return history;
        auto it = repository.metadata.begin();
        std::advance(it, vg);
        if ((*it)["id"].isString()) liveGroup = (*it)["id"].asString();
        if ((*it)["seqno"].isUInt64()) liveSeqno = (*it)["seqno"].asUInt64();
        CollectIds(*it, liveIds);
    }

    // Older groups first (their order among themselves unknown), then the live one.
    std::vector<ParsedVersion> order;
    std::map<std::string, std::vector<uint64_t>> seqnos;
    for (const RingVersion& v : ring.versions) {
        // Never newer than what the scan read; the newest itself comes from its tree.
        if (!destroyed && v.vgId == liveGroup && v.seqno >= liveSeqno) continue;
        seqnos[v.vgId].push_back(v.seqno);
        ParsedVersion p;
        p.version = &v;
        p.otherGroup = v.vgId != liveGroup;
        order.push_back(std::move(p));
    }
    std::stable_partition(order.begin(), order.end(), [](const ParsedVersion& p) { return p.otherGroup; });
    // The newest copy was read through the area's header even where the ring holds
    // no whole copy of it (it can wrap the ring's end).
    if (!destroyed) {
        auto& own = seqnos[liveGroup];
        if (std::find(own.begin(), own.end(), liveSeqno) == own.end()) own.push_back(liveSeqno);
    }
    for (auto& [group, list] : seqnos) std::sort(list.begin(), list.end());

    RingVersion newest;
    if (!destroyed) {
        newest.seqno = liveSeqno;
        newest.vgId = liveGroup;
        ParsedVersion live;
        live.version = &newest;
        live.parsed = true;
        live.volumes = ListVolumes(repository, SelectVolumeGroup(repository.metadata), true);
        order.push_back(std::move(live));
    }

    size_t firstNeeded = order.size();
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i].parsed) break;
        else if (destroyed || order[i].otherGroup || NamesOtherIds(ring.Text(*order[i].version), liveIds)) {
            firstNeeded = i;
            break;
        }
    if (firstNeeded == order.size()) return history;

    // One sweep from the newest version back to the first that lists a deleted volume:
    // a volume met for the first time is deleted and described by that version; what
    // the versions after it allocated says where its extents went. Each version is
    // parsed once and let go, so the cost grows with the versions' volumes.
    FirstOwners owners;
    std::unordered_set<std::string> met;
    StorageRepositoryInfo copy;
    copy.firstSector = repository.firstSector;
    for (size_t i = order.size(); i-- > firstNeeded;) {
        if (cancel) CancelCheckpoint(*cancel);
        ParsedVersion& p = order[i];
        if (!p.parsed) {
            std::string error;
            if (!ParseCopyTree(ring.Text(*p.version), copy.metadata, error)) continue;
            p.volumes = ListVolumes(copy, SelectVolumeGroup(copy.metadata), true);
        }
        std::optional<std::string> uncertain;  // the same for every volume of this version
        for (const VolumeFacts& v : p.volumes) {
            if (v.id.empty() || liveIds.count(v.id) || !met.insert(v.id).second) continue;
            DeletedVolume d;
            d.facts = v;
            d.seqno = p.version->seqno;
            d.creationTime = p.version->creationTime;
            d.otherGroup = p.otherGroup;
            d.overwritten = Overwritten(d.facts, p.version->vgId, owners);
            std::vector<std::pair<uint64_t, uint64_t>> cut;
            for (const OverwrittenRun& r : d.overwritten) cut.push_back({r.firstSector, r.lastSector});
            if (!cut.empty()) d.facts.map = WithoutSectors(d.facts.map, cut);
            if (!uncertain) {
                const uint64_t newestOfGroup = p.otherGroup ? seqnos[p.version->vgId].back() : liveSeqno;
                uncertain = MissingAfter(d.seqno, seqnos[p.version->vgId], newestOfGroup);
            }
            d.uncertain = *uncertain;
            history.deleted.push_back(std::move(d));
        }
        for (const VolumeFacts& v : p.volumes)
            for (const ImageRun& r : v.map.Runs())
                if (r.driveStart != ImageRun::kHole && r.sectorCount)
                    owners.Paint(r.driveStart, r.driveStart + r.sectorCount - 1, p.version, v.name);
        p.volumes = {};
    }
    std::sort(history.deleted.begin(), history.deleted.end(), [](const DeletedVolume& a, const DeletedVolume& b) {
        if (a.otherGroup != b.otherGroup) return !a.otherGroup;
        if (a.seqno != b.seqno) return a.seqno > b.seqno;
        return a.facts.firstSector < b.facts.firstSector;
    });
    return history;
}

}  // namespace corvanta
