#include "lvm/metadata_capture.h"

#include <cstring>
#include <vector>

#include "lvm/lvm_crc.h"
#include "lvm/metadata_reader.h"
#include "lvm/metadata_copies.h"
#include "lvm/metadata_ring.h"
#include "lvm/pv_label.h"
#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/trace.h"

namespace corvanta {

namespace {

constexpr const char* kLvmPrefix = "VG_XenStorage-";
constexpr const char* kExtPrefix = "XSLocalEXT-";
constexpr const char* kLargeBlockPrefix = "XSLocalLargeBlock-";
constexpr size_t kUuidLength = 36;
constexpr size_t kVgIdLength = 38;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads `length` bytes of the area's ring from `offset` (bytes from the area's
// start); what runs past the area's end continues just behind its header.
bool ReadRing(Drive* drive, uint64_t areaSector, uint64_t areaSize, uint64_t offset, uint64_t length,
              const CancelFlag& cancel, std::string& out) {
    out.clear();
    out.reserve(size_t(length));
    uint8_t sector[512];
    while (out.size() < length) {
        CancelCheckpoint(cancel);
        if (offset >= areaSize) offset = 512 + (offset - areaSize);
        uint64_t inSector = offset % 512;
        uint64_t take = std::min<uint64_t>({512 - inSector, length - out.size(), areaSize - offset});
        if (ReadSector(drive, areaSector + offset / 512, sector) != 0) return false;
        out.append(reinterpret_cast<const char*>(sector) + inSector, size_t(take));
        offset += take;
    }
    return true;
}

}  // namespace

size_t FindFirstCopyStart(const std::string& region) {
    for (size_t at = 0; at < region.size(); at += 512)
        if (BeginsCopy(region, at)) return at;
    return std::string::npos;
}

size_t SelectCopies(const std::string& buffer, const CancelFlag& cancel) {
    const size_t length = buffer.size();
    long depth = 0, previous = 0;
    size_t keep = 0;
    std::string vgId;
    bool haveId = false;
    size_t p = 0;
    while (p < length) {
        CancelCheckpoint(cancel);
        char c = buffer[p];
        if (c == '{') {
            ++depth;
            if (depth == 1) {
                size_t at = buffer.find("id", p + 1);
                if (at == std::string::npos) break;
                p = at + 2;
                while (p < length && IsBlank(buffer[p])) ++p;
                if (p < length && buffer[p] == '=') {
                    size_t quote = buffer.find('"', p + 1);
                    if (quote == std::string::npos) break;
                    p = quote + 1;
                    if (p + kVgIdLength > length) break;
                    std::string candidate = buffer.substr(p, kVgIdLength);
                    if (!haveId) {
                        vgId = candidate;
                        haveId = true;
                    } else if (candidate != vgId) {
                        break;  // another volume group: the run of copies ends here
                    }
                }
                previous = 1;
                ++p;
                continue;
            }
        } else if (c == '}') {
            --depth;
            if (depth < 0) {  // a stray closing brace, such as the tail of an old copy
                depth = 0;
                previous = 0;
                ++p;
                continue;
            }
        }
        if (depth == 0 && previous != 0) keep = p + 1;
        previous = depth;
        ++p;
    }
    return keep;
}

std::string TerminateText(std::string buffer, size_t keep) {
    if (keep > buffer.size()) keep = buffer.size();
    buffer.resize(keep);
    buffer += "\n}\n";
    for (char& c : buffer)
        if (c == '\0') c = ' ';
    return buffer;
}

void BlankComments(std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') continue;
        while (i < text.size() && text[i] != '\n' && text[i] != '\r') text[i++] = ' ';
    }
}

void RenumberRepositoryNames(std::string& text, std::string& uuid) {
    int counter = 1;
    bool inString = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // Strings never span lines in metadata text; ending them at a line end keeps
        // one odd quote (say, cut by comment blanking) from hiding every later name.
        if (c == '\n') inString = false;
        if (c == '"' && (i == 0 || text[i - 1] != '\\')) inString = !inString;
        size_t prefix = 0;
        if (!inString && (c == 'V' || c == 'X')) {  // the first letter of every prefix
            if (text.compare(i, 14, kLvmPrefix) == 0) prefix = 14;
            else if (text.compare(i, 11, kExtPrefix) == 0) prefix = 11;
            else if (text.compare(i, 18, kLargeBlockPrefix) == 0) prefix = 18;
        }
        if (prefix == 0 || i + prefix + kUuidLength > text.size()) {
            ++i;
            continue;
        }
        size_t at = i + prefix;
        uuid = text.substr(at, kUuidLength);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%06d", counter);
        std::memcpy(&text[at], digits, 6);
        size_t p = at + 6;
        while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != '{') text[p++] = ' ';
        ++counter;
        i = p;
    }
}

CaptureOutcome CaptureMetadataText(Drive* drive, uint64_t firstSector, uint64_t lastSector, const CancelFlag& cancel,
                                   StorageRepositoryInfo& slot, std::string& text, uint64_t* unreadableSector,
                                   MetadataDamage* damage) {
    slot.uuid.clear();
    if (damage) *damage = {};
    uint8_t sector[512];
    std::optional<PvLabel> label;
    for (uint64_t i = 0; i < 4 && !label; ++i) {
        if (ReadSector(drive, firstSector + i, sector) != 0) {
            if (unreadableSector) *unreadableSector = firstSector + i;
            return CaptureOutcome::kReadFailure;
        }
        label = DecodePvLabel(sector);
    }
    if (!label) return CaptureOutcome::kNoLabel;
    slot.metadataAreaSize = uint32_t(label->areaSize >> 9);
    slot.metadataAreaOffset = uint32_t(label->areaOffset >> 9);

    // An area that is huge or does not fit inside its partition is no label of ours.
    // Compared as last sectors (offsets from the range's start), never as lengths:
    // a range ending at UINT64_MAX has a length that does not fit 64 bits.
    uint64_t areaSector, areaEnd, areaLast;
    if (label->areaSize > kMaxMetadataAreaBytes) return CaptureOutcome::kNoLabel;
    if (!CheckedAdd(firstSector, label->areaOffset >> 9, areaSector)) return CaptureOutcome::kNoLabel;
    if (!CheckedAdd(label->areaOffset, label->areaSize, areaEnd)) return CaptureOutcome::kNoLabel;
    if (lastSector < firstSector) return CaptureOutcome::kNoLabel;
    if (!CheckedAdd(firstSector, areaEnd == 0 ? 0 : (areaEnd - 1) >> 9, areaLast) || areaLast > lastSector)
        return CaptureOutcome::kNoLabel;

    const uint64_t areaSectors = label->areaSize >> 9;
    std::string buffer = "{";
    bool fromHeader = false;
    const bool headerRead = areaSectors >= 2 && ReadSector(drive, areaSector, sector) == 0;
    if (headerRead) {
        MetadataAreaHeader header;
        std::string copy;
        std::string problem;
        if (AreaHeaderLocatesCopy(sector, *label, header) &&
            ReadRing(drive, areaSector, label->areaSize, header.copyOffset, header.copySize, cancel, copy) &&
            LvmCrc(std::span(reinterpret_cast<const uint8_t*>(copy.data()), copy.size())) == header.copyChecksum) {
            if (CopyTextWhole(copy, problem)) {
                buffer += copy;
                fromHeader = true;
            } else {
                // Cut short (a crash mid-write): read as a tree it would be a wrong one.
                MetadataDamage found;
                found.damaged = true;
                found.copySector = areaSector + header.copyOffset / 512;
                found.problem = problem;
                found.newestSeqno = CopySeqno(copy);
                std::string region = ReadRingRegion(drive, areaSector, label->areaSize, cancel);
                auto older = NewestWholeCopy(region, CopyName(copy), found.newestSeqno.value_or(UINT64_MAX),
                                             header.copyOffset - 512);
                if (older) found.usedSeqno = older->seqno;
                if (damage) *damage = found;
                if (!older) return CaptureOutcome::kDamaged;
                buffer += older->text;
                fromHeader = true;
            }
        }
    }
    if (!fromHeader) {
        std::string region = ReadRingRegion(drive, areaSector, label->areaSize, cancel);
        // The header cannot be trusted: the newest whole copy, one split at the ring's
        // end included; where the header's location fields still read, the copy there
        // must match their checksum.
        std::optional<CopyLocation> located;
        if (headerRead) {
            const MetadataAreaHeader h = DecodeMetadataAreaHeader(sector);
            if (h.copyOffset >= 512 && h.copyOffset < label->areaSize && h.copySize > 0 && h.copySize <= label->areaSize - 512)
                located = CopyLocation{h.copyOffset - 512, h.copySize, h.copyChecksum};
        }
        if (auto newest = NewestCopyAcrossTheWrap(region, located)) {
            buffer += newest->text;
        } else {
            // No whole copy: a wrapped ring starts with the tail of a copy; begin at the first start.
            size_t start = FindFirstCopyStart(region);
            buffer.append(region, start == std::string::npos ? 0 : start);
        }
    }

    size_t keep = SelectCopies(buffer, cancel);
    text = TerminateText(std::move(buffer), keep);
    CORVANTA_TRACE("parse0\n");
    BlankComments(text);
    CORVANTA_TRACE("parse0.1\n");
    RenumberRepositoryNames(text, slot.uuid);
    CORVANTA_TRACE("parse1\n");
    return CaptureOutcome::kText;
}

bool ParseCopyTree(std::string_view copy, Json::Value& tree, std::string& error) {
    std::string text = "{";
    text.append(copy);
    text += "\n}\n";
    for (char& c : text)
        if (c == '\0') c = ' ';
    BlankComments(text);
    std::string uuid;
    RenumberRepositoryNames(text, uuid);
    tree = Json::Value();
    MetadataReader reader;
    if (reader.parse(text, tree)) return true;
    error = reader.errors().empty() ? std::string("the metadata text makes no sense") : reader.errors().front().message;
    return false;
}

}  // namespace corvanta
