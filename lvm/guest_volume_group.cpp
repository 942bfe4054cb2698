/*
 * Turns the LVM metadata text found on one drive into logical volumes, each with a map from its
 * own sectors to sectors of that drive. CaptureMetadataText supplies the text, MetadataReader
 * makes a tree of it, and the id in the on-disk label picks the pvN entry that stands for this
 * drive. Only segments whose single stripe names that entry get a run in the map. A failure before
 * the volumes sets the group's error, while a segment that cannot be mapped leaves the others in
 * place.
 */
#include "lvm/guest_volume_group.h"

#include <json/value.h>

#include "lvm/metadata_capture.h"
#include "lvm/metadata_reader.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"

#include <cstring>

namespace corvanta {

namespace {

// Member hands out a reference to this for an absent key, so lookups chain without checks.
const Json::Value kNull;

const Json::Value& Member(const Json::Value& v, const char* name) {
    if (!v.isObject()) return kNull;
    const Json::Value* found = v.find(name, name + std::strlen(name));
    return found ? *found : kNull;
}
// -1 stands for a missing or non-integer value; callers reject it by testing the sign.
int64_t AsInt64(const Json::Value& v) { return v.isInt64() ? v.asInt64() : -1; }

// The metadata text writes an id in dashed groups, the label as 32 bare characters, so dashes go
// before the two are compared.
std::string WithoutDashes(const std::string& id) {
    std::string out;
    for (char c : id)
        if (c != '-') out += c;
    return out;
}

// This physical volume's id, from the label's pv_header (behind the label header).
std::string LabelPvId(Drive* drive) {
    uint8_t sector[512];
    for (uint64_t i = 0; i < 4; ++i) {
        if (ReadSector(drive, i, sector) != 0) continue;
        if (std::memcmp(sector, "LABELONE", 8) != 0) continue;
        const uint32_t header = ReadLe32(Bytes(sector, 512), 20);
        // The id must start past the 32-byte label header and end inside the sector, so offsets 32
        // to 480 pass.
        if (header < 32 || header + 32 > 512) return {};
        return std::string(reinterpret_cast<const char*>(sector + header), 32);
    }
    return {};
}

}  // namespace

GuestVolumeGroup ReadGuestVolumeGroup(Drive* drive, uint64_t lastSector) {
    GuestVolumeGroup group;
    StorageRepositoryInfo slot;
    std::string text;
    CancelFlag never{0};
    uint64_t unreadable = 0;
    CaptureOutcome outcome = CaptureMetadataText(drive, 0, lastSector, never, slot, text, &unreadable);
    // Also the outcome for a label whose metadata area does not fit the range; isPhysicalVolume
    // stays false and no error is set.
    if (outcome == CaptureOutcome::kNoLabel) return group;
    group.isPhysicalVolume = true;
    if (outcome == CaptureOutcome::kReadFailure) {
        group.error = "its LVM label or metadata cannot be read (sector " + std::to_string(unreadable) + ")";
        return group;
    }
    if (outcome == CaptureOutcome::kDamaged) {
        group.error = "its LVM metadata is cut short and holds no older whole copy";
        return group;
    }
    Json::Value tree;
    MetadataReader reader;
    // An empty tree is refused here because front() below needs at least one member name.
    if (!reader.parse(text, tree) || !tree.isObject() || tree.empty()) {
        group.error = "its LVM metadata cannot be read: " +
                      (reader.errors().empty() ? std::string("it makes no sense") : reader.errors().front().message);
        return group;
    }
    // The first volume group of the text (a physical volume belongs to one).
    const std::string vgName = tree.getMemberNames().front();
    const Json::Value& vg = tree[vgName];
    const int64_t extentSize = AsInt64(Member(vg, "extent_size"));
    // Which pvN of the group this one is: its id, as the label says it.
    const std::string id = LabelPvId(drive);
    std::string pvName;
    int64_t peStart = -1;
    const Json::Value& pvs = Member(vg, "physical_volumes");
    if (pvs.isObject())
        for (auto it = pvs.begin(); it != pvs.end(); ++it) {
            const Json::Value& pvId = Member(*it, "id");
            if (pvId.isString() && WithoutDashes(pvId.asString()) == id) {
                pvName = it.name();
                peStart = AsInt64(Member(*it, "pe_start"));
            }
        }
    if (pvName.empty() || peStart < 0 || extentSize <= 0) {
        group.error = "its LVM metadata does not describe this physical volume";
        return group;
    }
    const Json::Value& lvs = Member(vg, "logical_volumes");
    if (!lvs.isObject()) return group;
    for (auto it = lvs.begin(); it != lvs.end(); ++it) {
        GuestLogicalVolume lv;
        lv.group = vgName;
        lv.name = it.name();
        const Json::Value& volume = *it;
        const int64_t count = AsInt64(Member(volume, "segment_count"));
        std::vector<ImageRun> runs;
        int elsewhere = 0;
        // segment_count comes from the disk; the volume's own member count bounds the loop when it
        // is absurdly large.
        for (int64_t k = 1; k <= count && k <= int64_t(volume.size()); ++k) {
            const Json::Value& segment = Member(volume, ("segment" + std::to_string(k)).c_str());
            const int64_t start = AsInt64(Member(segment, "start_extent")), extents = AsInt64(Member(segment, "extent_count"));
            // A size no disk can have (its bytes past 64 bits) is a damaged segment.
            uint64_t segmentSectors = 0, total = 0;
            if (start < 0 || extents <= 0) continue;
            if (!CheckedMul(uint64_t(extents), uint64_t(extentSize), segmentSectors) ||
                !CheckedAdd(lv.sectors, segmentSectors, total) || total > UINT64_MAX / 512) {
                ++elsewhere;
                continue;
            }
            // Added before the segment is judged mappable, so the volume keeps its full size and
            // segments elsewhere become gaps in the map.
            lv.sectors = total;
            const Json::Value& type = Member(segment, "type");
            const Json::Value& stripes = Member(segment, "stripes");
            if (!type.isString() || type.asString() != "striped" || AsInt64(Member(segment, "stripe_count")) != 1 ||
                !stripes.isArray() || stripes.size() != 2 || !stripes[0].isString() || stripes[0].asString() != pvName) {
                ++elsewhere;
                continue;
            }
            const int64_t stripe = AsInt64(stripes[1]);
            // With extent_size 8192 and pe_start 2048, a segment with start_extent 10,
            // extent_count 5 and stripe start 3 gives logical 81920, sectors 40960 and at 2048 +
            // 24576 = 26624.
            uint64_t logical, sectors, offset, at;
            if (stripe < 0 || !CheckedMul(uint64_t(start), uint64_t(extentSize), logical) ||
                !CheckedMul(uint64_t(extents), uint64_t(extentSize), sectors) ||
                !CheckedMul(uint64_t(stripe), uint64_t(extentSize), offset) ||
                !CheckedAdd(uint64_t(peStart), offset, at))
                continue;
            runs.push_back({logical, sectors, at});
        }
        if (elsewhere)
            lv.problem = std::to_string(elsewhere) + " of its segments lie on another physical volume or are not "
                         "linear or are damaged; they read as unreadable";
        lv.map = ImageMap(std::move(runs));
        group.volumes.push_back(std::move(lv));
    }
    return group;
}

}  // namespace corvanta
