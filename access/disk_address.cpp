#include "access/disk_address.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "storage/text_split.h"

namespace corvanta {

namespace {

const char* KindWord(ImageKind kind) {
    switch (kind) {
        case ImageKind::kDifferencing: return "differencing";
        case ImageKind::kRaw: return "raw";
        case ImageKind::kQcow2: return "qcow2";
        case ImageKind::kDynamic: break;
    }
    return "dynamic";
}

bool Number(const std::string& text, uint64_t& out) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

bool ParseUuid(const std::string& text, Guid16& out) {
    std::string hex;
    for (char c : text)
        if (c != '-') hex += c;
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    for (size_t i = 0; i < 16; ++i) out[i] = uint8_t(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

bool ParseVolumeIdentity(const std::string& text, ImagePlace& p) {
    size_t at = text.find('@');
    if (at == std::string::npos || at == 0 || at > 64 || !Number(text.substr(at + 1), p.seqno)) return false;
    p.volumeId = text.substr(0, at);
    return p.volumeId.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-+_.") ==
           std::string::npos;
}

// A raw disk's sectors where fewer than its volume's (the host's records gave a
// smaller size), else 0: the whole volume.
uint64_t RawExtent(const VhdInfo& vhd) {
    if (vhd.sectorCount * 512 >= vhd.volumeBytes || vhd.sectorCount > 0xFFFFFFFFull) return 0;
    return vhd.sectorCount;
}

}  // namespace

ImagePlace PlaceOfDisk(uint32_t driveNumber, const VhdInfo& vhd) {
    ImagePlace place;
    place.drive = driveNumber;
    place.firstSector = vhd.firstSector;
    if (vhd.format == DiskFormat::kVhd) {
        place.kind = vhd.diskType == 4 ? ImageKind::kDifferencing : ImageKind::kDynamic;
        // On a fragmented file or a volume of several segments the last sector can lie
        // before the first: the count then wraps, as the saver's line always had it.
        place.extent = uint32_t(vhd.lastSector - vhd.firstSector + 1);
        place.uniqueId = vhd.footer.uniqueId;
    } else if (vhd.format == DiskFormat::kQcow2 && ReadsInside(vhd)) {
        place.kind = ImageKind::kQcow2;
    } else {
        place.kind = ImageKind::kRaw;
        place.extent = RawExtent(vhd);
    }
    if (vhd.deleted) {
        place.volumeId = vhd.deleted->volumeId;
        place.seqno = vhd.deleted->seqno;
    }
    return place;
}

std::optional<DiskAddress> AddressOfDisk(const HardDriveInfo& drive, int r, int v, std::string& error) {
    if (r < 0 || r >= drive.repositoryCount || r >= kRepositorySlots) {
        error = "no repository " + std::to_string(r);
        return std::nullopt;
    }
    const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
    if (!repository.vhds.Get(v)) {
        error = repository.name + " holds " + std::to_string(repository.vhds.Count()) + " disks";
        return std::nullopt;
    }
    DiskAddress address;
    std::vector<int> seen;
    // A parent chain is never longer than the list; a chain that loops is cut there.
    for (int position = v; const VhdInfo* vhd = repository.vhds.Get(position);) {
        if (std::find(seen.begin(), seen.end(), position) != seen.end()) break;
        seen.push_back(position);
        address.images.push_back(PlaceOfDisk(drive.driveNumber, *vhd));
        if (vhd->format != DiskFormat::kVhd || vhd->diskType != 4 || vhd->parentIndex == -1) break;
        position = vhd->parentIndex;
    }
    return address;
}

namespace {

struct RememberedKey {
    uint32_t drive;
    int position;
    uint64_t firstSector;
    auto operator<=>(const RememberedKey&) const = default;
};
std::mutex rememberedMutex;
std::map<RememberedKey, std::pair<std::string, uint64_t>> remembered;

}  // namespace

void RememberDeletedDisks(const StorageTable& table) {
    std::lock_guard lock(rememberedMutex);
    remembered.clear();
    for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d) {
        const HardDriveInfo& drive = table[d];
        for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
            const VhdList& list = drive.repositories[size_t(r)].vhds;
            for (int v = 0; v < list.Count(); ++v)
                if (const VhdInfo* vhd = list.Get(v); vhd->deleted)
                    remembered[{drive.driveNumber, v, vhd->firstSector}] = {vhd->deleted->volumeId, vhd->deleted->seqno};
        }
    }
}

ImagePlace WithRememberedIdentity(ImagePlace place, int position) {
    std::lock_guard lock(rememberedMutex);
    auto it = remembered.find({place.drive, position, place.firstSector});
    if (it != remembered.end()) std::tie(place.volumeId, place.seqno) = it->second;
    return place;
}

bool ApplyDeletedLines(const std::string& text, std::vector<ImagePlace>& places) {
    if (text.empty()) return true;
    for (const std::string& piece : SplitOn(text, ',')) {
        size_t colon = piece.find(':');
        uint64_t line = 0;
        ImagePlace identity;
        if (colon == std::string::npos || !Number(piece.substr(0, colon), line) || line >= places.size() ||
            !ParseVolumeIdentity(piece.substr(colon + 1), identity))
            return false;
        places[size_t(line)].volumeId = identity.volumeId;
        places[size_t(line)].seqno = identity.seqno;
    }
    return true;
}

std::string AddressText(const DiskAddress& address) {
    std::string text;
    for (const ImagePlace& p : address.images) {
        if (!text.empty()) text += ",";
        text += std::string(KindWord(p.kind)) + ":" + std::to_string(p.drive) + ":" + std::to_string(p.firstSector) +
                ":" + std::to_string(p.extent);
        const bool hasId = std::any_of(p.uniqueId.begin(), p.uniqueId.end(), [](uint8_t b) { return b != 0; });
        if (hasId) {
            char id[37];
            const Guid16& g = p.uniqueId;
            std::snprintf(id, sizeof id, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0],
                          g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
            text += std::string(":") + id;
        }
        if (!p.volumeId.empty()) text += std::string(hasId ? "" : ":") + ":" + p.volumeId + "@" + std::to_string(p.seqno);
    }
    return text;
}

std::optional<DiskAddress> ParseAddressText(const std::string& text, std::string& error) {
    DiskAddress address;
    for (const std::string& piece : SplitOn(text, ',')) {
        std::vector<std::string> fields = SplitOn(piece, ':');
        ImagePlace p;
        uint64_t drive = 0;
        if (fields.size() < 4 || fields.size() > 6 || !Number(fields[1], drive) || drive > 0xFFFFFFFFull ||
            !Number(fields[2], p.firstSector) || !Number(fields[3], p.extent) ||
            (fields.size() >= 5 && !(fields.size() == 6 && fields[4].empty()) && !ParseUuid(fields[4], p.uniqueId)) ||
            (fields.size() == 6 && !ParseVolumeIdentity(fields[5], p))) {
            error = "an image must be KIND:DRIVE:FIRST:EXTENT[:UUID[:VOLUMEID@SEQNO]], not \"" + piece + "\"";
            return std::nullopt;
        }
        if (fields[0] == "dynamic") p.kind = ImageKind::kDynamic;
        else if (fields[0] == "differencing") p.kind = ImageKind::kDifferencing;
        else if (fields[0] == "raw") p.kind = ImageKind::kRaw;
        else if (fields[0] == "qcow2") p.kind = ImageKind::kQcow2;
        else {
            error = "an image's kind is dynamic, differencing, raw or qcow2, not \"" + fields[0] + "\"";
            return std::nullopt;
        }
        p.drive = uint32_t(drive);
        address.images.push_back(p);
    }
    if (address.images.empty() || address.images.size() > 1000) {
        error = "an address names 1 to 1000 images";
        return std::nullopt;
    }
    return address;
}

}  // namespace corvanta
