/*
 * Finds the versions of a volume group that remain in a metadata area. ReadRingRegion brings the
 * area's text into memory, with zeros for sectors the drive does not give, and FindRingVersions
 * takes that string over and lists the whole copies in it by rising seqno. A version records an
 * offset into the region, not a view of it, so it stays valid when the ring is moved.
 */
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
    // The newline directly before the key leaves out indented lines of the same name; it counts
    // among the 17 characters stepped over below.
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
    // The 80 bytes keep the search to the lines next to the name: a newline, the 6-byte key, a
    // 38-character id and its quote take 46.
    return QuotedAfter(text.substr(line, 80), "id = \"");
}

MetadataRing FindRingVersions(std::string region) {
    MetadataRing ring;
    ring.region = std::move(region);
    std::set<std::pair<std::string, uint64_t>> seen;
    RingCopies copies(ring.region);
    for (auto c = copies.Next(0); c; c = copies.Next(c->at + 512)) {
        if (!IsLvmRepositoryName(c->name) && !IsExtRepositoryName(c->name)) continue;
        std::string problem;
        if (!c->seqno || copies.Whole(*c, problem) != RingCopies::Check::kWhole) {
            ++ring.skipped;
            continue;
        }
        RingVersion v;
        v.offset = c->at;
        v.length = c->text.size();
        v.seqno = *c->seqno;
        v.vgName = std::string(c->name);
        v.vgId = CopyVgId(c->text);
        v.creationTime = CreationTime(c->text);
        if (seen.insert({v.vgId, v.seqno}).second) ring.versions.push_back(std::move(v));
        // A whole copy holds no other copy's start.
        c->at += c->text.size() / 512 * 512;
    }
    // Groups with equal seqnos keep their order of discovery. ReadLeftRing takes the last entry as
    // the newest version.
    std::stable_sort(ring.versions.begin(), ring.versions.end(),
                     [](const RingVersion& a, const RingVersion& b) { return a.seqno < b.seqno; });
    return ring;
}

std::string ReadRingRegion(Drive* drive, uint64_t areaSector, uint64_t areaBytes, const CancelFlag& cancel,
                           size_t* unreadable) {
    std::string region;
    // Less than two sectors leaves no text behind the header, and under 512 bytes the subtraction
    // below would wrap. An area of 1044480 bytes is 2040 sectors, of which 2039 are read.
    if (areaBytes < 1024) return region;
    const uint64_t bytes = (areaBytes / 512 - 1) * 512;
    region.resize(size_t(bytes));
    for (uint64_t done = 0; done < bytes;) {
        CancelCheckpoint(cancel);
        const uint64_t take = std::min(kPieceBytes, bytes - done);
        const uint64_t offset = (areaSector + 1) * 512 + done;
        uint8_t* out = reinterpret_cast<uint8_t*>(region.data()) + done;
        ReadResult got = drive->ReadAt(offset, std::span<uint8_t>(out, size_t(take)));
        // If 1300 bytes came back, the retry starts at 1024, the beginning of the sector the read
        // stopped in.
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
