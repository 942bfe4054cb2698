#include "lvm/left_ring.h"

#include <algorithm>
#include <string>
#include <vector>

#include "lvm/lvm_crc.h"
#include "lvm/metadata_capture.h"
#include "lvm/metadata_copies.h"
#include "lvm/pv_label.h"
#include "lvm/repository_metadata.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"

namespace corvanta {

namespace {

constexpr uint64_t kAreaStartSectors = 8;  // the first area's header lies 4096 bytes in

// A header whose magic, version and checksum hold, describing an area that starts
// 4096 bytes into its physical volume.
bool LeftHeader(std::span<const uint8_t> s, uint64_t roomBytes, uint64_t& areaBytes) {
    MetadataAreaHeader h = DecodeMetadataAreaHeader(s);
    if (!BytesEqual(s, 4, kMetadataAreaMagic, 16) || h.version != 1 || LvmCrc(s.subspan(4, 508)) != h.checksum) return false;
    if (h.start != kAreaStartSectors * 512 || h.size < 1024 || h.size > kMaxMetadataAreaBytes || h.size % 512 != 0 ||
        h.start + h.size > roomBytes)
        return false;
    areaBytes = h.size;
    return true;
}

// A physical volume whose label is still there is a live one, reached through a
// range that does not begin where it does: not a removed repository.
bool LabelAt(Drive* drive, uint64_t pvSector) {
    uint8_t sector[512];
    for (uint64_t i = 0; i < 4; ++i)
        if (ReadSector(drive, pvSector + i, sector) == 0 && DecodePvLabel(sector)) return true;
    return false;
}

}  // namespace

std::optional<LeftRing> FindLeftRing(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel) {
    if (lastSector < firstSector || lastSector - firstSector < kAreaStartSectors + 2) return std::nullopt;
    const uint64_t rangeBytes = std::min<uint64_t>((lastSector - firstSector + 1), kSectorLimit) * 512;
    const uint64_t window = std::min(kLeftRingSearchBytes, rangeBytes);
    // The area header where lvm2 puts it (the physical volume begins 8 sectors before
    // it), on any sector of the window; else the first copy of repository text, the
    // physical volume then taken to begin where the range does.
    std::optional<LeftRing> byText;
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t done = 0; done < window; done += piece.size()) {
        CancelCheckpoint(cancel);
        const uint64_t take = std::min<uint64_t>(piece.size(), window - done);
        ReadResult got = drive->ReadAt(firstSector * 512 + done, std::span<uint8_t>(piece.data(), size_t(take)));
        std::string_view text(reinterpret_cast<const char*>(piece.data()), got.bytes);
        for (size_t at = 0; at + 512 <= text.size(); at += 512) {
            const uint64_t byte = done + at;
            uint64_t areaBytes = 0;
            if (byte >= kAreaStartSectors * 512 &&
                LeftHeader(std::span<const uint8_t>(piece.data() + at, 512), rangeBytes - (byte - kAreaStartSectors * 512), areaBytes)) {
                const uint64_t headerSector = firstSector + byte / 512;
                if (LabelAt(drive, headerSector - kAreaStartSectors)) return std::nullopt;
                return LeftRing{headerSector, areaBytes, headerSector - kAreaStartSectors};
            }
            if (byText || byte < kAreaStartSectors * 512 || !BeginsCopy(text, at)) continue;
            size_t end = text.find('\0', at);
            std::string_view copy = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            std::string_view name = CopyName(copy);
            if (!IsLvmRepositoryName(name) && !IsExtRepositoryName(name)) continue;
            std::optional<uint64_t> peStart = CopyNumber(copy, "pe_start");  // sectors
            uint64_t areaEnd = peStart && *peStart * 512 > byte && *peStart * 512 <= rangeBytes
                                   ? *peStart * 512
                                   : std::min(window, byte + kMaxMetadataAreaBytes / 2);
            areaEnd = std::min(areaEnd, kAreaStartSectors * 512 + kMaxMetadataAreaBytes);
            if (areaEnd > byte)
                byText = LeftRing{firstSector + kAreaStartSectors, (areaEnd - kAreaStartSectors * 512) / 512 * 512,
                                  firstSector};
        }
        // The text lies near the area's start: a header is looked for a little further.
        if (byText && done >= kLeftRingSearchBytes / 2) break;
    }
    if (byText && LabelAt(drive, byText->pvSector)) return std::nullopt;
    return byText;
}

}  // namespace corvanta
