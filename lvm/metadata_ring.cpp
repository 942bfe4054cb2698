#include "lvm/metadata_ring.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "lvm/metadata_copies.h"
#include "lvm/repository_metadata.h"
#include "storage/drive_access.h"

namespace corvanta {

namespace {

constexpr uint64_t kPieceBytes = 1 << 20;
// The copies' checks may read this many times the region before the rest are skipped.
constexpr uint64_t kCheckBudget = 8;

std::string QuotedAfter(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return {};
    at += key.size();
    size_t end = text.find('"', at);
    if (end == std::string_view::npos || end - at > 64) return {};
    return std::string(text.substr(at, end - at));
}

// "creation_time = N" after the volume group's block (lvm2 writes it last).
std::string CreationTime(std::string_view text) {
    size_t at = text.rfind("\ncreation_time = ");
    if (at == std::string_view::npos) return {};
    at += 17;
    size_t end = at;
    while (end < text.size() && end - at < 20 && text[end] >= '0' && text[end] <= '9') ++end;
    return std::string(text.substr(at, end - at));
}

}  // namespace

std::string CopyVgId(std::string_view text) {
    size_t line = text.find('\n');
    if (line == std::string_view::npos) return {};
    return QuotedAfter(text.substr(line, 80), "id = \"");
}

MetadataRing FindRingVersions(std::string region) {
    MetadataRing ring;
    ring.region = std::move(region);
    const std::string& r = ring.region;
    uint64_t budget = std::max<uint64_t>(r.size(), 1 << 20) * kCheckBudget;
    std::set<std::pair<std::string, uint64_t>> seen;
    for (size_t at = 0; at < r.size(); at += 512) {
        if (!BeginsCopy(r, at)) continue;
        size_t end = r.find('\0', at);
        std::string_view text(r.data() + at, (end == std::string::npos ? r.size() : end) - at);
        std::string_view name = CopyName(text);
        if (!IsLvmRepositoryName(name) && !IsExtRepositoryName(name)) continue;
        std::optional<uint64_t> seqno = CopySeqno(text);
        std::string problem;
        if (!seqno) {
            ++ring.skipped;
            continue;
        }
        if (budget < text.size()) {
            ++ring.skipped;
            continue;
        }
        budget -= text.size();
        if (!CopyTextWhole(text, problem)) {
            ++ring.skipped;
            continue;
        }
        RingVersion v;
        v.offset = at;
        v.length = text.size();
        v.seqno = *seqno;
        v.vgName = std::string(name);
        v.vgId = CopyVgId(text);
        v.creationTime = CreationTime(text);
        if (seen.insert({v.vgId, v.seqno}).second) ring.versions.push_back(std::move(v));
        // A whole copy holds no other copy's start.
        at += (text.size() / 512) * 512;
    }
    std::stable_sort(ring.versions.begin(), ring.versions.end(),
                     [](const RingVersion& a, const RingVersion& b) { return a.seqno < b.seqno; });
    return ring;
}

std::string ReadRingRegion(Drive* drive, uint64_t areaSector, uint64_t areaBytes, const CancelFlag& cancel,
                           size_t* unreadable) {
    std::string region;
    if (areaBytes < 1024) return region;
    const uint64_t bytes = (areaBytes / 512 - 1) * 512;
    region.resize(size_t(bytes));
    for (uint64_t done = 0; done < bytes;) {
        CancelCheckpoint(cancel);
        const uint64_t take = std::min(kPieceBytes, bytes - done);
        const uint64_t offset = (areaSector + 1) * 512 + done;
        uint8_t* out = reinterpret_cast<uint8_t*>(region.data()) + done;
        ReadResult got = drive->ReadAt(offset, std::span<uint8_t>(out, size_t(take)));
        if (got.bytes < take) {
            // The piece failed somewhere: each sector that cannot be read is zeros.
            for (uint64_t s = got.bytes / 512 * 512; s < take; s += 512)
                if (ReadSector(drive, (offset + s) / 512, out + s) != 0) {
                    std::memset(out + s, 0, 512);
                    if (unreadable) ++*unreadable;
                }
        }
        done += take;
    }
    return region;
}

}  // namespace corvanta
