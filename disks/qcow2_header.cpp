/*
 * Decodes a QCOW2 header and judges whether its clusters can be read. ReadQcow2Header first
 * decodes one sector to learn the cluster size, decodes again from up to 64 KiB so that extensions
 * are seen, then fetches the backing name separately. DecodeQcow2Header works on bytes alone and
 * fails in two degrees: `problem` without `valid` when the header is of no use, `notReadable` when
 * its basic fields stand but the data cannot be had. A caller can thus still describe such an
 * image and follow its backing name.
 */
#include "disks/qcow2_header.h"

#include <cstdio>
#include <vector>

#include "storage/bytes.h"

namespace corvanta {

namespace {

constexpr uint32_t kExtensionEnd = 0;
constexpr uint32_t kExtensionBackingFormat = 0xE2792ACA;
constexpr uint32_t kExtensionDataFile = 0x44415441;
constexpr uint32_t kExtensionEncryption = 0x0537BE77;
constexpr size_t kVersion3Length = 104;
// qemu refuses L1 tables above 32 MiB; so does this reader.
constexpr uint64_t kMostL1Entries = (32u << 20) / 8;

// The caller keeps `at + n` inside `bytes`; the text ends at the first NUL or after `n` bytes.
std::string Text(std::span<const uint8_t> bytes, size_t at, size_t n) {
    std::string s(reinterpret_cast<const char*>(bytes.data()) + at, n);
    if (size_t nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

// The extensions between the header and the end of what was read; unknown ones skipped.
void DecodeExtensions(std::span<const uint8_t> bytes, Qcow2Header& h) {
    size_t at = h.headerLength;
    while (at + 8 <= bytes.size()) {
        const uint32_t type = ReadBe32(bytes, at);
        const uint32_t length = ReadBe32(bytes, at + 4);
        // The loop's condition leaves room for the 8 bytes of type and length, so the subtraction
        // cannot wrap. An extension running past the bytes read ends the walk, keeping what was
        // found before it.
        if (type == kExtensionEnd || length > bytes.size() - at - 8) return;
        if (type == kExtensionBackingFormat) h.backingFormat = Text(bytes, at + 8, std::min<size_t>(length, 16));
        if (type == kExtensionDataFile) h.dataFile = Text(bytes, at + 8, std::min<size_t>(length, 1024));
        // A method already given by the header's own field is kept; 2 is what NotReadable words as
        // LUKS.
        if (type == kExtensionEncryption && h.cryptMethod == 0) h.cryptMethod = 2;
        // Data is padded to 8 bytes: a length of 5 advances by 16, a length of 16 by 24.
        at += 8 + (uint64_t(length) + 7) / 8 * 8;
    }
}

// Why the clusters cannot be read here, or empty.
std::string NotReadable(const Qcow2Header& h, uint64_t imageBytes) {
    if (h.cryptMethod != 0)
        return std::string("it is encrypted (") + (h.cryptMethod == 1 ? "AES" : "LUKS") + "): its data cannot be read";
    if (h.incompatible & kQcow2ExternalData)
        return "its data lies in an external data file" + (h.dataFile.empty() ? std::string() : " (" + h.dataFile + ")") +
               ", which is not on this drive";
    if (uint64_t unknown = h.incompatible & ~kQcow2KnownIncompatible) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)unknown);
        return std::string("it uses incompatible features unknown here (") + text + ")";
    }
    if (h.compression != Qcow2Compression::kDeflate && h.compression != Qcow2Compression::kZstd)
        return "its compression type " + std::to_string(unsigned(h.compression)) + " is unknown";
    // qemu keeps subclusters of at least 512 bytes: 32 of them need clusters of 16 KiB.
    if (h.ExtendedL2() && h.clusterBits < 14)
        return "it has extended L2 entries with clusters of " + std::to_string(h.ClusterSize()) +
               " bytes (subclusters need clusters of at least 16 KiB)";
    const uint64_t spanBytes = h.L2Entries() * h.ClusterSize();
    // Rounds up without adding to the size first, which could overflow. At 512 MiB per entry, 1
    // GiB needs 2 entries and one byte more needs 3.
    const uint64_t needed = h.virtualSize / spanBytes + (h.virtualSize % spanBytes ? 1 : 0);
    if (h.l1Size < needed || h.l1Size > kMostL1Entries)
        return "its L1 table of " + std::to_string(h.l1Size) + " entries does not fit its virtual size";
    uint64_t end = 0;
    // The product is widened and the sum checked, so a huge table offset cannot wrap to an `end`
    // inside the image.
    if (h.l1Size && (h.l1TableOffset % h.ClusterSize() != 0 ||
                     !CheckedAdd(h.l1TableOffset, uint64_t(h.l1Size) * 8, end) || end > imageBytes))
        return "its L1 table lies outside the image";
    return {};
}

}  // namespace

std::string Qcow2Header::FeatureText() const {
    std::string text;
    auto add = [&](bool on, const char* what) {
        if (!on) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(incompatible & kQcow2Dirty, "dirty (not closed cleanly: its reference counts may be stale; data is read as the tables say)");
    add(incompatible & kQcow2Corrupt, "marked corrupt (read as its tables say)");
    add(ExtendedL2(), "extended L2 (subclusters)");
    add(compression == Qcow2Compression::kZstd, "zstd compression");
    add(incompatible & kQcow2ExternalData, "external data file");
    add(compatible & 1, "lazy refcounts");
    add(cryptMethod != 0, "encrypted");
    return text.empty() ? "none" : text;
}

Qcow2Header DecodeQcow2Header(std::span<const uint8_t> bytes, uint64_t imageBytes) {
    Qcow2Header h;
    if (bytes.size() < 32) {
        h.problem = "the image is shorter than a QCOW2 header";
        return h;
    }
    if (ReadBe32(bytes, 0) != kQcow2Magic) {
        h.problem = "no QCOW2 header (the magic \"QFI\\xfb\" is missing)";
        return h;
    }
    h.version = ReadBe32(bytes, 4);
    h.backingFileOffset = ReadBe64(bytes, 8);
    h.backingFileSize = ReadBe32(bytes, 16);
    h.clusterBits = ReadBe32(bytes, 20);
    h.virtualSize = ReadBe64(bytes, 24);
    if (h.version != 2 && h.version != 3) {
        h.problem = "QCOW2 version " + std::to_string(h.version) + " is not 2 or 3";
        return h;
    }
    // Checked before ClusterSize is used; the range allows 512 bytes to 2 MiB.
    if (h.clusterBits < 9 || h.clusterBits > 21) {
        h.problem = "a cluster size of 2^" + std::to_string(h.clusterBits) + " bytes is not a QCOW2 one";
        return h;
    }
    // An offset of 0 means no backing image. Bounding the name here lets ReadQcow2Header size its
    // buffer and find the last byte's sector without further checks.
    if (h.backingFileOffset != 0) {
        uint64_t end;
        if (h.backingFileSize == 0 || h.backingFileSize > kMaxQcow2BackingName ||
            !CheckedAdd(h.backingFileOffset, uint64_t(h.backingFileSize), end) || end > imageBytes) {
            h.problem = "its backing file name lies outside the image";
            return h;
        }
    }
    // Set before the rest is decoded, so a short or odd header still yields its version, size and
    // backing name.
    h.valid = true;
    if (bytes.size() < 72) {
        h.notReadable = "its header could not be read whole";
        return h;
    }
    h.cryptMethod = ReadBe32(bytes, 32);
    h.l1Size = ReadBe32(bytes, 36);
    h.l1TableOffset = ReadBe64(bytes, 40);
    h.snapshotCount = ReadBe32(bytes, 60);
    if (h.version >= 3) {
        if (bytes.size() < kVersion3Length) {
            h.notReadable = "its header could not be read whole";
            return h;
        }
        h.incompatible = ReadBe64(bytes, 72);
        h.compatible = ReadBe64(bytes, 80);
        h.refcountOrder = ReadBe32(bytes, 96);
        h.headerLength = ReadBe32(bytes, 100);
        // Extensions start at this length, so it has to lie within the bytes given. The first pass
        // of ReadQcow2Header offers just 512 of them; a successful second pass replaces its
        // verdict.
        if (h.headerLength < kVersion3Length || h.headerLength > bytes.size() || h.headerLength > h.ClusterSize()) {
            h.notReadable = "its header length " + std::to_string(h.headerLength) + " is not a QCOW2 one";
            return h;
        }
        if (h.incompatible & kQcow2CompressionType) {
            if (h.headerLength <= kVersion3Length) {
                h.notReadable = "it says it names its compression type, but its header is too short to";
                return h;
            }
            // The type is the byte right after the 104 fixed ones, present just when the header is
            // longer.
            h.compression = Qcow2Compression(bytes[kVersion3Length]);
        }
    }
    DecodeExtensions(bytes, h);
    h.notReadable = NotReadable(h, imageBytes);
    return h;
}

Qcow2Header ReadQcow2Header(Drive* drive, const ImageMap& map, uint64_t imageBytes) {
    auto unreadable = [&](uint64_t logical, uint64_t count, const char* what) {
        Qcow2Header h;
        h.problem = std::string(what) + " cannot be read";
        if (auto sector = map.FirstUnreadable(drive, logical, count))
            h.problem += " (drive sector " + std::to_string(*sector) + ")";
        return h;
    };
    // The header and its extensions lie in the first cluster; 64 KiB of it is plenty.
    uint8_t first[512];
    if (map.ReadSector(drive, 0, first) != 0) return unreadable(0, 1, "its header");
    Qcow2Header h = DecodeQcow2Header(std::span<const uint8_t>(first, 512), imageBytes);
    if (!h.valid) return h;
    // A 64 KiB cluster gives 128 sectors and a 512-byte one gives 1; with larger clusters, an
    // image of 1000 bytes is rounded up to 2.
    const uint64_t headSectors = std::min<uint64_t>(std::min<uint64_t>(h.ClusterSize(), 64 << 10), (imageBytes + 511) / 512 * 512) / 512;
    std::vector<uint8_t> head(size_t(headSectors) * 512);
    // If the longer read fails, the decoding of the first sector stands.
    if (headSectors > 1 && map.Read(drive, 0, headSectors, head.data()) == 0)
        h = DecodeQcow2Header(head, imageBytes);
    if (h.backingFileOffset == 0) return h;
    const uint64_t from = h.backingFileOffset / 512;
    // The sector of the name's last byte, inclusive: 30 bytes at offset 500 end at byte 529, so
    // sectors 0 and 1 are read and the name starts at byte 500 of them.
    const uint64_t last = (h.backingFileOffset + h.backingFileSize - 1) / 512;
    std::vector<uint8_t> sectors(size_t(last - from + 1) * 512);
    if (map.Read(drive, from, last - from + 1, sectors.data()) != 0)
        return unreadable(from, last - from + 1, "its backing file name");
    const size_t at = size_t(h.backingFileOffset % 512);
    h.backingFile.assign(reinterpret_cast<const char*>(sectors.data()) + at, h.backingFileSize);
    return h;
}

}  // namespace corvanta
