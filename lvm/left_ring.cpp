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
constexpr char kAreaMagic[] = " LVM2 x[5A%r0N*>";

// "pe_start = N" of the copy's first physical volume, in sectors.
std::optional<uint64_t> PeStartOf(std::string_view text) {
    size_t at = text.find("\npe_start = ");
    if (at == std::string_view::npos) return std::nullopt;
    at += 12;
    uint64_t value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 15) {
        value = value * 10 + uint64_t(text[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

std::optional<LeftRing> FindLeftRing(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel) {
    if (lastSector < firstSector || lastSector - firstSector < kAreaStartSectors + 2) return std::nullopt;
    const uint64_t rangeBytes = std::min<uint64_t>((lastSector - firstSector + 1), kSectorLimit) * 512;
    uint8_t sector[512];
    const uint64_t headerSector = firstSector + kAreaStartSectors;
    if (ReadSector(drive, headerSector, sector) == 0) {
        std::span<const uint8_t> s(sector, 512);
        MetadataAreaHeader h = DecodeMetadataAreaHeader(s);
        if (BytesEqual(s, 4, kAreaMagic, 16) && h.version == 1 && LvmCrc(s.subspan(4, 508)) == h.checksum &&
            h.start == kAreaStartSectors * 512 && h.size >= 1024 && h.size <= kMaxMetadataAreaBytes &&
            h.size % 512 == 0 && h.start + h.size <= rangeBytes)
            return LeftRing{headerSector, h.size, true};
    }
    // No header: the text alone, on sector boundaries.
    const uint64_t window = std::min(kLeftRingSearchBytes, rangeBytes);
    std::vector<uint8_t> piece(1 << 20);
    for (uint64_t done = kAreaStartSectors * 512; done < window; done += piece.size()) {
        CancelCheckpoint(cancel);
        const uint64_t take = std::min<uint64_t>(piece.size(), window - done);
        ReadResult got = drive->ReadAt(firstSector * 512 + done, std::span<uint8_t>(piece.data(), size_t(take)));
        std::string_view text(reinterpret_cast<const char*>(piece.data()), got.bytes);
        for (size_t at = 0; at + 512 <= text.size(); at += 512) {
            if (!BeginsCopy(text, at)) continue;
            size_t end = text.find('\0', at);
            std::string_view copy = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            std::string_view name = CopyName(copy);
            if (!IsLvmRepositoryName(name) && !IsExtRepositoryName(name)) continue;
            const uint64_t copyByte = done + at;
            std::optional<uint64_t> peStart = PeStartOf(copy);
            uint64_t areaEnd = peStart && *peStart * 512 > copyByte && *peStart * 512 <= rangeBytes
                                   ? *peStart * 512
                                   : std::min(window, copyByte + kMaxMetadataAreaBytes / 2);
            areaEnd = std::min(areaEnd, kAreaStartSectors * 512 + kMaxMetadataAreaBytes);
            if (areaEnd <= copyByte) continue;
            return LeftRing{headerSector, (areaEnd - kAreaStartSectors * 512) / 512 * 512, false};
        }
    }
    return std::nullopt;
}

}  // namespace corvanta
