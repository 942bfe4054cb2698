#include "lvm/volume_history.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <span>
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

struct Allocation {
    uint64_t first = 0, last = 0;  // drive sectors
    const VolumeFacts* volume = nullptr;
    uint64_t reach = 0;            // the highest `last` of this and every allocation before it
};

struct ParsedVersion {
    const RingVersion* version = nullptr;
    bool otherGroup = false;
    bool parsed = false;
    std::vector<VolumeFacts> volumes;
    std::vector<Allocation> allocations;  // by first sector
};

void Index(ParsedVersion& p) {
    for (const VolumeFacts& v : p.volumes)
        for (const ImageRun& r : v.map.Runs())
            if (r.driveStart != ImageRun::kHole && r.sectorCount) p.allocations.push_back({r.driveStart, r.driveStart + r.sectorCount - 1, &v});
    std::sort(p.allocations.begin(), p.allocations.end(), [](const Allocation& a, const Allocation& b) { return a.first < b.first; });
    uint64_t reach = 0;
    for (Allocation& a : p.allocations) a.reach = reach = std::max(reach, a.last);
}

void Subtract(std::vector<std::pair<uint64_t, uint64_t>>& pieces, uint64_t a, uint64_t b) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (auto [x, y] : pieces) {
        if (b < x || a > y) {
            out.push_back({x, y});
            continue;
        }
        if (x < a) out.push_back({x, a - 1});
        if (y > b) out.push_back({b + 1, y});
    }
    pieces = std::move(out);
}

// The sectors of `d` that later versions gave to other volumes, each once, with the
// first version that did.
std::vector<OverwrittenRun> Overwritten(const VolumeFacts& d, const std::string& group, std::span<const ParsedVersion> later) {
    std::vector<OverwrittenRun> runs;
    for (const ParsedVersion& p : later) {
        for (const ImageRun& r : d.map.Runs()) {
            if (r.driveStart == ImageRun::kHole || r.sectorCount == 0) continue;
            const uint64_t first = r.driveStart, last = r.driveStart + r.sectorCount - 1;
            auto it = std::upper_bound(p.allocations.begin(), p.allocations.end(), last,
                                       [](uint64_t s, const Allocation& a) { return s < a.first; });
            // Allocations of one version do not overlap, but a damaged one may: look
            // back while anything before can still reach the run.
            while (it != p.allocations.begin()) {
                --it;
                if (it->reach < first) break;
                if (it->last < first || it->volume->id == d.id) continue;
                const uint64_t a = std::max(first, it->first), b = std::min(last, it->last);
                std::vector<std::pair<uint64_t, uint64_t>> pieces{{r.logicalStart + (a - first), r.logicalStart + (b - first)}};
                for (const OverwrittenRun& known : runs) Subtract(pieces, known.firstSector, known.lastSector);
                for (auto [x, y] : pieces) runs.push_back({x, y, p.version->seqno, it->volume->name, p.version->vgId != group});
            }
        }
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
    std::vector<ImageRun> runs;
    for (const ImageRun& r : map.Runs()) {
        if (r.sectorCount == 0) continue;
        std::vector<std::pair<uint64_t, uint64_t>> pieces{{r.logicalStart, r.logicalStart + r.sectorCount - 1}};
        for (auto [a, b] : sectors) Subtract(pieces, a, b);
        for (auto [x, y] : pieces)
            runs.push_back({x, y - x + 1, r.driveStart == ImageRun::kHole ? ImageRun::kHole : r.driveStart + (x - r.logicalStart)});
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

VolumeHistory ReadVolumeHistory(const MetadataRing& ring, const StorageRepositoryInfo& repository, bool destroyed) {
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
        Index(live);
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

    // Every version from the first that lists a deleted volume on: those list them,
    // and the later ones say where their extents went.
    StorageRepositoryInfo copy;
    copy.firstSector = repository.firstSector;
    for (size_t i = firstNeeded; i < order.size(); ++i) {
        if (order[i].parsed) continue;
        std::string error;
        if (!ParseCopyTree(ring.Text(*order[i].version), copy.metadata, error)) continue;
        order[i].parsed = true;
        order[i].volumes = ListVolumes(copy, SelectVolumeGroup(copy.metadata), true);
        Index(order[i]);
    }
    // The newest version that lists each deleted volume.
    std::map<std::string, std::pair<size_t, const VolumeFacts*>> last;
    for (size_t i = firstNeeded; i < order.size(); ++i)
        for (const VolumeFacts& v : order[i].volumes)
            if (!v.id.empty() && !liveIds.count(v.id)) last[v.id] = {i, &v};

    for (const auto& [id, at] : last) {
        const auto& [i, facts] = at;
        const ParsedVersion& p = order[i];
        DeletedVolume d;
        d.facts = *facts;
        d.seqno = p.version->seqno;
        d.creationTime = p.version->creationTime;
        d.otherGroup = p.otherGroup;
        d.overwritten = Overwritten(d.facts, p.version->vgId, std::span<const ParsedVersion>(order).subspan(i + 1));
        std::vector<std::pair<uint64_t, uint64_t>> cut;
        for (const OverwrittenRun& r : d.overwritten) cut.push_back({r.firstSector, r.lastSector});
        if (!cut.empty()) d.facts.map = WithoutSectors(d.facts.map, cut);
        const uint64_t newestOfGroup = p.otherGroup ? seqnos[p.version->vgId].back() : liveSeqno;
        d.uncertain = MissingAfter(d.seqno, seqnos[p.version->vgId], newestOfGroup);
        history.deleted.push_back(std::move(d));
    }
    std::sort(history.deleted.begin(), history.deleted.end(), [](const DeletedVolume& a, const DeletedVolume& b) {
        if (a.otherGroup != b.otherGroup) return !a.otherGroup;
        if (a.seqno != b.seqno) return a.seqno > b.seqno;
        return a.facts.firstSector < b.facts.firstSector;
    });
    return history;
}

}  // namespace corvanta
