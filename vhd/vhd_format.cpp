/*
 * Translates VHD footers and dynamic headers between their big-endian sectors and the structs, and
 * judges whether decoded ones are well formed. Decoding never rejects anything, so a reader
 * decodes first and then asks the matching validity check before it relies on sizes or offsets.
 * The footer checks need the raw sector as well as the struct, because the checksum also covers
 * bytes that no field keeps. Encoding fills a zeroed buffer and computes the checksum last.
 */
#include "vhd/vhd_format.h"

#include <algorithm>
#include <cstring>

#include "storage/bytes.h"

namespace corvanta {

void DecodeVhdFooter(std::span<const uint8_t, 512> raw, VhdFooter& f) {
    Bytes b(raw);
    std::memcpy(f.cookie.data(), raw.data(), 8);
    f.features = ReadBe32(b, 8);
    f.fileFormatVersion = ReadBe32(b, 12);
    f.dataOffset = ReadBe64(b, 16);
    f.timeStamp = ReadBe32(b, 24);
    std::memcpy(f.creatorApplication.data(), raw.data() + 28, 4);
    f.creatorVersion = ReadBe32(b, 32);
    f.creatorHostOs = ReadBe32(b, 36);
    f.originalSize = ReadBe64(b, 40);
    f.currentSize = ReadBe64(b, 48);
    f.cylinders = ReadBe16(b, 56);
    f.heads = raw[58];
    f.sectorsPerTrack = raw[59];
    f.diskType = ReadBe32(b, 60);
    f.checksum = ReadBe32(b, 64);
    std::memcpy(f.uniqueId.data(), raw.data() + 68, 16);
    f.savedState = raw[84];
    f.hidden = raw[85];
}

void DecodeVhdDynamicHeader(std::span<const uint8_t, 1024> raw, VhdDynamicHeader& h) {
    Bytes b(raw);
    std::memcpy(h.cookie.data(), raw.data(), 8);
    h.dataOffset = ReadBe64(b, 8);
    h.tableOffset = ReadBe64(b, 16);
    h.headerVersion = ReadBe32(b, 24);
    h.maxTableEntries = ReadBe32(b, 28);
    h.blockSize = ReadBe32(b, 32);
    h.checksum = ReadBe32(b, 36);
    std::memcpy(h.parentUniqueId.data(), raw.data() + 40, 16);
    // Cleared because the loop below appends, and `h` may be reused from an earlier decode.
    h.parentName.clear();
    // The name field is 256 UTF-16 units, bytes 64 to 575, and need not end in a NUL when full. It
    // is turned into UTF-8 here: 0x00E9 becomes the two bytes C3 A9.
    for (size_t i = 0; i < 256; ++i) {
        uint32_t c = ReadBe16(b, 64 + 2 * i);
        if (c == 0) break;
        // Each UTF-16 unit on its own; a surrogate half is not a character.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
        if (c < 0x80) {
            h.parentName += char(c);
        } else if (c < 0x800) {
            h.parentName += char(0xC0 | c >> 6);
            h.parentName += char(0x80 | (c & 0x3F));
        } else {
            h.parentName += char(0xE0 | c >> 12);
            h.parentName += char(0x80 | ((c >> 6) & 0x3F));
            h.parentName += char(0x80 | (c & 0x3F));
        }
    }
}

// Skips the four stored checksum bytes, so the same call serves for checking a sector as read and
// for filling in a new one, whatever those bytes hold.
uint32_t VhdChecksum(std::span<const uint8_t> raw, size_t checksumAt) {
    uint32_t sum = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (i < checksumAt || i >= checksumAt + 4) sum += raw[i];
    return ~sum;
}

bool IsPoisoned(const VhdFooter& f) { return std::memcmp(f.cookie.data(), kPoisonCookie, 8) == 0; }

namespace {

bool FooterChecksumHolds(std::span<const uint8_t, 512> raw, const VhdFooter& f) {
    if (VhdChecksum(raw, 64) == f.checksum) return true;
    // Some old writers set the hidden byte without redoing the checksum.
    if (raw[85] == 0) return false;
    // The second try works on a copy with the hidden byte cleared, which is the state such a
    // writer summed. The decoded footer still reports the disk as hidden.
    std::array<uint8_t, 512> unhidden;
    std::copy(raw.begin(), raw.end(), unhidden.begin());
    unhidden[85] = 0;
    return VhdChecksum(unhidden, 64) == f.checksum;
}

}  // namespace

bool FooterLooksValid(std::span<const uint8_t, 512> raw, const VhdFooter& f, bool acceptPoison) {
    if (std::memcmp(f.cookie.data(), "conectix", 8) != 0 && !(acceptPoison && IsPoisoned(f))) return false;
    // A footer with dataOffset 0 leads to no dynamic header, and zero sizes describe no disk.
    if (f.dataOffset == 0 || f.originalSize == 0 || f.currentSize == 0) return false;
    if (f.diskType != kDiskTypeDynamic && f.diskType != kDiskTypeDifferencing) return false;
    return FooterChecksumHolds(raw, f);
}

// Unlike the dynamic check, this one ignores dataOffset and the original size, and it never
// accepts the poison cookie.
bool FixedFooterLooksValid(std::span<const uint8_t, 512> raw, const VhdFooter& f) {
    return std::memcmp(f.cookie.data(), "conectix", 8) == 0 && f.diskType == kDiskTypeFixed && f.currentSize != 0 &&
           FooterChecksumHolds(raw, f);
}

bool HeaderLooksValid(const VhdDynamicHeader& h) {
    if (std::memcmp(h.cookie.data(), "cxsparse", 8) != 0) return false;
    if (h.dataOffset == 0 || h.tableOffset == 0 || h.maxTableEntries == 0 || h.blockSize == 0) return false;
    // The table is read by whole sectors, so its offset must be a multiple of 512. The entry limit
    // keeps the table at 16 MiB or less.
    if (h.tableOffset % 512 != 0 || h.maxTableEntries > kMaxTableEntries) return false;
    // A power of two has a single bit set, so clearing the lowest one leaves zero. Zero would pass
    // too, but it was refused above.
    bool powerOfTwo = (h.blockSize & (h.blockSize - 1)) == 0;
    return powerOfTwo && h.blockSize >= kMinBlockSize && h.blockSize <= kMaxBlockSize;
}

uint64_t SectorsPerBlock(const VhdDynamicHeader& h) { return h.blockSize / 512; }

uint64_t BitmapSectors(const VhdDynamicHeader& h) {
    // One bit covers a 512-byte sector, so one bitmap byte covers 4096 bytes of data. A 2 MiB
    // block needs 512 bytes, one sector; a 4096-byte block needs a single byte, still rounded up
    // to a sector.
    uint64_t bitmapBytes = h.blockSize / 4096;
    return (bitmapBytes + 511) / 512;
}

// The struct's own checksum is ignored. Bytes without a field come out as zero, so decoding a
// footer and encoding it again drops whatever stood there.
std::array<uint8_t, 512> EncodeVhdFooter(const VhdFooter& f) {
    std::array<uint8_t, 512> raw{};
    std::span<uint8_t> b(raw);
    std::memcpy(raw.data(), f.cookie.data(), 8);
    WriteBe(b, 8, 4, f.features);
    WriteBe(b, 12, 4, f.fileFormatVersion);
    WriteBe(b, 16, 8, f.dataOffset);
    WriteBe(b, 24, 4, f.timeStamp);
    std::memcpy(raw.data() + 28, f.creatorApplication.data(), 4);
    WriteBe(b, 32, 4, f.creatorVersion);
    WriteBe(b, 36, 4, f.creatorHostOs);
    WriteBe(b, 40, 8, f.originalSize);
    WriteBe(b, 48, 8, f.currentSize);
    WriteBe(b, 56, 2, f.cylinders);
    raw[58] = f.heads;
    raw[59] = f.sectorsPerTrack;
    WriteBe(b, 60, 4, f.diskType);
    std::memcpy(raw.data() + 68, f.uniqueId.data(), 16);
    raw[84] = f.savedState;
    raw[85] = f.hidden;
    // Must follow the other writes, since the sum covers them, the hidden byte included.
    WriteBe(b, 64, 4, VhdChecksum(raw, 64));
    return raw;
}

std::array<uint8_t, 1024> EncodeVhdDynamicHeader(const DynamicHeaderFields& fields) {
    const VhdDynamicHeader& h = fields.header;
    std::array<uint8_t, 1024> raw{};
    std::span<uint8_t> b(raw);
    std::memcpy(raw.data(), h.cookie.data(), 8);
    WriteBe(b, 8, 8, h.dataOffset);
    WriteBe(b, 16, 8, h.tableOffset);
    WriteBe(b, 24, 4, h.headerVersion);
    WriteBe(b, 28, 4, h.maxTableEntries);
    WriteBe(b, 32, 4, h.blockSize);
    std::memcpy(raw.data() + 40, h.parentUniqueId.data(), 16);
    WriteBe(b, 56, 4, fields.parentTimeStamp);
    // A longer name is cut at 256 units; one more would run into the first parent locator at byte
    // 576. A name that fills the field gets no terminating NUL.
    size_t n = std::min<size_t>(fields.parentName.size(), 256);
    for (size_t i = 0; i < n; ++i) WriteBe(b, 64 + 2 * i, 2, fields.parentName[i]);
    for (size_t i = 0; i < 8; ++i) {
        const ParentLocator& l = fields.locators[i];
        // Each locator takes 24 bytes, so the eight of them end at byte 768. The four bytes at
        // offset 12 within an entry have no field and stay zero.
        size_t at = 576 + 24 * i;
        std::memcpy(raw.data() + at, l.platformCode.data(), 4);
        WriteBe(b, at + 4, 4, l.dataSpace);
        WriteBe(b, at + 8, 4, l.dataLength);
        WriteBe(b, at + 16, 8, l.dataOffset);
    }
    WriteBe(b, 36, 4, VhdChecksum(raw, 36));
    return raw;
}

// The parent name is kept twice: as UTF-8 in `header.parentName`, where surrogates were replaced,
// and as the exact UTF-16 units in `parentName`. The encoder writes the latter, so a change made
// to the UTF-8 form alone never reaches the disk.
DynamicHeaderFields DecodeDynamicHeaderFields(std::span<const uint8_t, 1024> raw) {
    DynamicHeaderFields fields;
    DecodeVhdDynamicHeader(raw, fields.header);
    Bytes b(raw);
    fields.parentTimeStamp = ReadBe32(b, 56);
    for (size_t i = 0; i < 256; ++i) {
        char16_t c = char16_t(ReadBe16(b, 64 + 2 * i));
        if (c == 0) break;
        fields.parentName += c;
    }
    for (size_t i = 0; i < 8; ++i) {
        ParentLocator& l = fields.locators[i];
        size_t at = 576 + 24 * i;
        std::memcpy(l.platformCode.data(), raw.data() + at, 4);
        l.dataSpace = ReadBe32(b, at + 4);
        l.dataLength = ReadBe32(b, at + 8);
        l.dataOffset = ReadBe64(b, at + 16);
    }
    return fields;
}

}  // namespace corvanta
