/*
 * Answers questions about the volume groups in a parsed metadata tree and turns their extents into
 * drive sectors. Lookups go through helpers that yield a shared null value or 0 for whatever is
 * absent or of the wrong kind, so malformed metadata leads to empty answers. A group is addressed
 * by its position in name order, and a volume by a candidate number j that leaves out the group's
 * first volume. MapOfVolume does the full, overflow-checked translation of a volume's segments;
 * the first and last sector functions look at segment1 alone.
 */
#include "lvm/volume_group.h"

#include "lvm/repository_metadata.h"

#include "storage/bytes.h"

namespace corvanta {

namespace {

// Returned by reference from the lookups below, so it has to outlive each call.
const Json::Value kNull;

// jsoncpp's find accepts only objects and null, hence the test. Calls can be nested without checks
// between them: an absent step gives kNull, and looking inside kNull gives kNull again.
const Json::Value& Member(const Json::Value& v, const std::string& name) {
    if (!v.isObject()) return kNull;
    const Json::Value* found = v.find(name.data(), name.data() + name.size());
    return found ? *found : kNull;
}

std::vector<std::string> Names(const Json::Value& v) {
    return v.isObject() ? v.getMemberNames() : std::vector<std::string>{};
}

// Members come in name order; stepping over them copies no names, so the
// per-volume queries of a scan stay cheap for hundreds of volumes.
const Json::Value& NthMember(const Json::Value& v, int position) {
    // The sign is tested before the cast, since -1 would become a huge index.
    if (!v.isObject() || position < 0 || Json::ArrayIndex(position) >= v.size()) return kNull;
    auto it = v.begin();
    std::advance(it, position);
    return *it;
}

// Integers of the wrong kind or out of range read as 0, like absent members.
int32_t AsInt32(const Json::Value& v) { return v.isInt() ? v.asInt() : 0; }
int64_t AsInt64(const Json::Value& v) { return v.isInt64() ? v.asInt64() : 0; }
uint64_t AsUInt64(const Json::Value& v) { return v.isUInt64() ? v.asUInt64() : 0; }

const Json::Value& VolumeGroup(const Json::Value& tree, int vg) { return NthMember(tree, vg); }

// The volume at `position` of logical_volumes (candidate j is at position j + 1).
const Json::Value& VolumeAt(const Json::Value& tree, int vg, int position) {
    return NthMember(Member(VolumeGroup(tree, vg), "logical_volumes"), position);
}

const Json::Value& Volume(const Json::Value& tree, int vg, int j) {
    // INT32_MAX is refused because j + 1 would overflow.
    if (j < 0 || j == INT32_MAX) return kNull;
    return VolumeAt(tree, vg, j + 1);
}

// k counts from 0 while the metadata counts from 1: k = 0 reads "segment1".
const Json::Value& Segment(const Json::Value& tree, int vg, int j, int k) {
    if (k < 0 || k == INT32_MAX) return kNull;
    return Member(Volume(tree, vg, j), "segment" + std::to_string(k + 1));
}

// Only pv0 is looked at, which matches MapOfVolume's refusal of stripes on other physical volumes.
// An absent value reads as 0.
int64_t PeStart(const Json::Value& tree, int vg) {
    return AsInt64(Member(Member(Member(VolumeGroup(tree, vg), "physical_volumes"), "pv0"), "pe_start"));
}

// What is not an array becomes kNull, whose size is 0, so callers need to test only the size
// before indexing.
const Json::Value& Stripes(const Json::Value& segment) {
    const Json::Value& s = Member(segment, "stripes");
    return s.isArray() ? s : kNull;
}

}  // namespace

// Picks the repository group with the highest seqno; the first in name order wins a tie, so 7, 12,
// 12 gives 1. It also returns 0 when no group qualifies, so 0 alone does not show that group 0 is
// a repository. The index fits NthMember because both follow name order.
int SelectVolumeGroup(const Json::Value& tree) {
    auto names = Names(tree);
    int best = 0;
    int32_t bestSeqno = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!IsLvmRepositoryName(names[i]) && !IsExtRepositoryName(names[i])) continue;
        int32_t seqno = AsInt32(Member(Member(tree, names[i]), "seqno"));
        if (seqno > bestSeqno) {
            bestSeqno = seqno;
            best = int(i);
        }
    }
    return best;
}

int VolumeCount(const Json::Value& tree, int vg) {
    const Json::Value& volumes = Member(VolumeGroup(tree, vg), "logical_volumes");
    // The first volume is not a candidate: three volumes count as 2 and a single one as 0. An
    // empty logical_volumes gives -1, just as an absent one does.
    return volumes.isObject() ? int(volumes.size()) - 1 : -1;
}

int32_t ExtentSize(const Json::Value& tree, int vg) { return AsInt32(Member(VolumeGroup(tree, vg), "extent_size")); }

int32_t SegmentCount(const Json::Value& tree, int vg, int j) {
    return AsInt32(Member(Volume(tree, vg, j), "segment_count"));
}

int32_t SegmentStartExtent(const Json::Value& tree, int vg, int j, int k) {
    return AsInt32(Member(Segment(tree, vg, j, k), "start_extent"));
}

uint64_t SegmentStripeExtent(const Json::Value& tree, int vg, int j, int k) {
    // The list alternates names and extents, as in ["pv0", 10], so the first stripe's extent is
    // element 1.
    const Json::Value& stripes = Stripes(Segment(tree, vg, j, k));
    return stripes.size() > 1 ? AsUInt64(stripes[1]) : 0;
}

// Copies the names of the whole group on each call; ListVolumes gets them from its iterator
// instead.
std::string VolumeName(const Json::Value& tree, int vg, int j) {
    auto names = Names(Member(VolumeGroup(tree, vg), "logical_volumes"));
    if (j < 0 || size_t(j) + 1 >= names.size()) return {};
    return names[size_t(j) + 1];
}

// With firstSector 2048, pe_start 2048, 8192-sector extents and stripe extent 10, this is 4096 +
// 81920 = 86016. The sum is unchecked and wraps on absurd values, unlike MapOfVolume's.
uint64_t VolumeFirstSector(const StorageRepositoryInfo& r, int vg, int j) {
    uint64_t extent = uint64_t(int64_t(ExtentSize(r.metadata, vg)));
    return r.firstSector + uint64_t(PeStart(r.metadata, vg)) + extent * SegmentStripeExtent(r.metadata, vg, j, 0);
}

// The last sector is inclusive: with the numbers above and 5 extents it is 4096 + 8192 * 15 - 1 =
// 126975. Zero extents put it one below the first sector.
uint64_t VolumeLastSector(const StorageRepositoryInfo& r, int vg, int j) {
    uint64_t extent = uint64_t(int64_t(ExtentSize(r.metadata, vg)));
    uint64_t count = AsUInt64(Member(Segment(r.metadata, vg, j, 0), "extent_count"));
    return r.firstSector + uint64_t(PeStart(r.metadata, vg)) +
           extent * (SegmentStripeExtent(r.metadata, vg, j, 0) + count) - 1;
}

namespace {

// Builds one run for each linear segment on pv0. With a base of 4096 and 8192-sector extents,
// start_extent 5, extent_count 3 and stripe extent 10 become logical sector 40960, length 24576,
// drive sector 86016. A segment that fails a test is left out and the others are still mapped; a
// bad extent size or base empties the whole map.
ImageMap MapOfVolume(const StorageRepositoryInfo& r, int vg, const Json::Value& volume) {
    const Json::Value& tree = r.metadata;
    int32_t extentSize = ExtentSize(tree, vg);
    int64_t peStart = PeStart(tree, vg);
    if (extentSize <= 0 || peStart < 0 || !volume.isObject()) return {};
    uint64_t base;
    if (!CheckedAdd(r.firstSector, uint64_t(peStart), base)) return {};
    // A volume cannot have more segments than members, whatever segment_count claims.
    int32_t count = AsInt32(Member(volume, "segment_count"));
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // limit.
    int32_t limit = int32_t(std::min<size_t>(size_t(std::max(count, 0)), volume.size()));
    std::vector<ImageRun> runs;
    for (int k = 0; k < limit; ++k) {
        const Json::Value& segment = Member(volume, "segment" + std::to_string(k + 1));
        const Json::Value& stripes = Stripes(segment);
        // One stripe means exactly two elements, name and extent; this test also makes the
        // indexing below valid.
        if (AsInt32(Member(segment, "stripe_count")) != 1 || stripes.size() != 2) continue;
        // The base was computed from pv0's pe_start, so an extent on another physical volume would
        // be placed wrongly.
        if (!stripes[0].isString() || stripes[0].asString() != "pv0") continue;
        int64_t start = AsInt64(Member(segment, "start_extent"));
        uint64_t extents = AsUInt64(Member(segment, "extent_count"));
        uint64_t stripe = AsUInt64(stripes[1]);
        uint64_t logical, sectors, offset, drive;
        if (start < 0 || !CheckedMul(uint64_t(start), uint64_t(extentSize), logical) ||
            !CheckedMul(extents, uint64_t(extentSize), sectors) ||
            !CheckedMul(stripe, uint64_t(extentSize), offset) || !CheckedAdd(base, offset, drive))
            continue;
        runs.push_back({logical, sectors, drive});
    }
    return ImageMap(std::move(runs));
}

}  // namespace

std::vector<VolumeFacts> ListVolumes(const StorageRepositoryInfo& r, int vg, bool includeFirst) {
    std::vector<VolumeFacts> list;
    const Json::Value& volumes = Member(VolumeGroup(r.metadata, vg), "logical_volumes");
    // Without the first volume at least two are needed, which also keeps the ++it below from
    // stepping past the end.
    if (!volumes.isObject() || volumes.size() < (includeFirst ? 1u : 2u)) return list;
    const uint64_t extent = uint64_t(int64_t(ExtentSize(r.metadata, vg)));
    const uint64_t base = r.firstSector + uint64_t(PeStart(r.metadata, vg));
    list.reserve(volumes.size());
    auto it = volumes.begin();
    // With the first volume left out, list index equals candidate j; with it included, candidate j
    // is at index j + 1.
    if (!includeFirst) ++it;
    for (; it != volumes.end(); ++it) {
        const Json::Value& volume = *it;
        const Json::Value& first = Member(volume, "segment1");
        const Json::Value& stripes = Stripes(first);
        uint64_t stripe = stripes.size() > 1 ? AsUInt64(stripes[1]) : 0;
        uint64_t count = AsUInt64(Member(first, "extent_count"));
        // The same sums, wrapping alike, as VolumeFirstSector and VolumeLastSector.
        VolumeFacts facts;
        facts.name = it.name();
        facts.firstSector = base + extent * stripe;
        facts.lastSector = base + extent * (stripe + count) - 1;
        facts.map = MapOfVolume(r, vg, volume);
        // Sums the mapped runs only, so segments MapOfVolume left out do not count towards the
        // size.
        for (const auto& run : facts.map.Runs()) facts.sectors += run.sectorCount;
        if (const Json::Value& id = Member(volume, "id"); id.isString()) facts.id = id.asString();
        const Json::Value& tags = Member(volume, "tags");
        if (tags.isArray())
            for (const Json::Value& tag : tags)
                if (tag.isString()) facts.tags.push_back(tag.asString());
        facts.firstInNameOrder = it == volumes.begin();
        list.push_back(std::move(facts));
    }
    return list;
}

ImageMap VolumeImageMap(const StorageRepositoryInfo& r, int vg, int j) {
    if (j < 0 || j == INT32_MAX) return {};
    return MapOfVolume(r, vg, Volume(r.metadata, vg, j));
}

// Lookup by name also reaches the group's first volume, which no candidate number does.
ImageMap NamedVolumeImageMap(const StorageRepositoryInfo& r, int vg, const std::string& name) {
    return MapOfVolume(r, vg, Member(Member(VolumeGroup(r.metadata, vg), "logical_volumes"), name));
}

// Takes position 0, the first volume in name order, which VolumeImageMap cannot address.
ImageMap ExtRepositoryVolumeMap(const StorageRepositoryInfo& r, int vg) {
    return MapOfVolume(r, vg, VolumeAt(r.metadata, vg, 0));
}

// Goes through the checked map, so it gives nullopt where VolumeFirstSector would still return a
// sum, for example when the group has no valid extent size.
std::optional<uint64_t> VolumeDataSector(const StorageRepositoryInfo& r, int vg, int j) {
    uint64_t sector;
    if (!VolumeImageMap(r, vg, j).Map(0, sector)) return std::nullopt;
    return sector;
}

}  // namespace corvanta
