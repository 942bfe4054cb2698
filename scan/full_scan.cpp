#include "scan/full_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/notice.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_image.h"

namespace corvanta {

namespace {

// 1 MiB sequential reads stay in the CPU's cache and beat larger ones (see
// bench/full_scan_vs_dd.sh); a chunk is read in several.
constexpr uint64_t kWindowSectors = 2048;

struct Candidate {
    uint64_t firstSector;
    Guid16 uniqueId;
};

struct GuidHash {
    size_t operator()(const Guid16& g) const {
        uint64_t a, b;
        std::memcpy(&a, g.data(), 8);
        std::memcpy(&b, g.data() + 8, 8);
        return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

// The images begun and not yet ended, in the order found, with an index by unique
// id: a disk full of footer copies must not make each lookup walk them all.
class CandidateList {
public:
    // The newest candidate with this id, or −1.
    long Find(const Guid16& id) const {
        auto it = byId_.find(id);
        return it == byId_.end() || it->second.empty() ? -1 : long(it->second.back());
    }
    bool Add(uint64_t firstSector, const Guid16& id) {
        if (list_.size() >= kMaxCandidates) return false;
        byId_[id].push_back(list_.size());
        list_.push_back({firstSector, id});
        return true;
    }
    const Candidate& operator[](long k) const { return list_[size_t(k)]; }
    // Removes candidate k and every later one (images that began inside it).
    void TruncateFrom(long k) {
        while (list_.size() > size_t(k)) {
            auto it = byId_.find(list_.back().uniqueId);
            it->second.pop_back();
            if (it->second.empty()) byId_.erase(it);
            list_.pop_back();
        }
    }

private:
    // Far more than a disk of real images holds; a hostile disk gets no more.
    static constexpr size_t kMaxCandidates = 1u << 20;
    std::vector<Candidate> list_;
    std::unordered_map<Guid16, std::vector<size_t>, GuidHash> byId_;
};

// Each record holds 50 partition entries; beyond this many images a disk is hostile.
constexpr int kMaxFoundImages = 65536;

bool Begins(const uint8_t* sector, const char (&cookie)[9]) { return std::memcmp(sector, cookie, 8) == 0; }

}  // namespace

int GetVHDInfoFullScan(Drive* drive, VhdList& list) {
    struct Structures {
        int status = -1;  // -1 not read yet, 0 read, else which read failed (1 position, 2 footer, 3 header)
        VhdFooter footer;
        VhdDynamicHeader header;
    };
    std::vector<Structures> cache(size_t(list.Count()));
    auto get = [&](int k) -> Structures& {
        Structures& s = cache[size_t(k)];
        if (s.status >= 0) return s;
        uint64_t first = list.Get(k)->firstSector;
        uint8_t raw[1536];
        if (first >= kSectorLimit - 3) {
            s.status = 1;
        } else if (ReadSector(drive, first, raw) != 0) {
            s.status = 2;
        } else if (ReadSector(drive, first + 1, raw + 512) != 0 || ReadSector(drive, first + 2, raw + 1024) != 0) {
            s.status = 3;
        } else {
            s.status = 0;
            DecodeVhdFooter(std::span<const uint8_t, 512>(raw, 512), s.footer);
            DecodeVhdDynamicHeader(std::span<const uint8_t, 1024>(raw + 512, 1024), s.header);
        }
        return s;
    };
    // Records by footer unique id, in list order; records that cannot be read are left out.
    std::unordered_map<Guid16, std::vector<int>, GuidHash> byId;
    for (int k = 0; k < list.Count(); ++k)
        if (get(k).status == 0) byId[get(k).footer.uniqueId].push_back(k);
    auto findByUniqueId = [&](const Guid16& id, int except) {
        auto it = byId.find(id);
        if (it == byId.end()) return -1;
        for (int k : it->second)
            if (k != except) return k;
        return -1;
    };

    for (int i = 0; i < list.Count(); ++i) {
        VhdInfo& record = *list.Get(i);
        Structures& s = get(i);
        if (s.status != 0) {
            static const char* messages[] = {"", "GetVHDInfoFullScan: Error SetFilePointer1",
                                             "GetVHDInfoFullScan: Error ReadFile", "GetVHDInfoFullScan: Error ReadFile2"};
            ShowNotice("Error", messages[s.status]);
            return 2;
        }
        record.footer = s.footer;
        record.header = s.header;
        record.sectorCount = s.footer.originalSize >> 9;
        record.diskType = s.footer.diskType;
        record.parentIndex = -1;
        if (record.diskType == kDiskTypeDifferencing) record.parentIndex = findByUniqueId(record.header.parentUniqueId, i);

        VhdLocation image;
        record.partitionCount = 0;
        if (!LoadDynamicVhd(drive, ImageMap::Contiguous(record.firstSector), image)) continue;
        auto lookup = [&](const Guid16& id, ImageMap& map) {
            int k = findByUniqueId(id, -1);
            if (k < 0) return false;
            map = ImageMap::Contiguous(list.Get(k)->firstSector);
            return true;
        };
        VhdChain chain = BuildVhdChain(drive, std::move(image), lookup, list.Count());
        ReadVhdPartitions(drive, chain, record);
    }
    return 0;
}

int ScanHardDiskFull(VhdList& list, uint32_t driveNumber, uint64_t first, uint64_t count, CancelFlag& cancel,
                     PercentCell& percent, const FullScanOptions& options) {
    const uint64_t chunk = std::max<uint64_t>(options.chunkSectors, 1);
    const uint64_t window = std::min(kWindowSectors, chunk);
    auto cancelEvent = OpenOrNotify(kCancelEventName, "ScanHardDiskFull: event_cancel open failed");
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanHardDiskFull: event_progress open failed");
    list.Clear();
    // The window and the sector after it, reserved once for the whole scan.
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(window + 1) * 512);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    std::unique_ptr<Drive> drive = OpenDrive(driveNumber);
    if (!drive) return 2;
    percent.store(0);
    int32_t lastReported = 0;

    CandidateList candidates;
    bool listFull = false;
    uint64_t end;
    // Sector numbers beyond 2^54 are unreachable; a range is never read past them.
    if (!CheckedAdd(first, count, end) || end > kSectorLimit) end = kSectorLimit;
    const uint64_t total = end > first ? end - first : 0;
    uint64_t done = 0;       // sectors of the range examined
    bool haveNext = false;   // buffer[0] already holds sector first + done (read with the previous window)
    int result = 0;

    auto reportChunk = [&](uint64_t sectorsDone) {
        int32_t p = int32_t(double(std::min(sectorsDone, total)) * 100.0 / double(total) + 0.5);
        if (p != lastReported) {
            lastReported = p;
            PostProgress(percent, p, progressEvent.get());
        }
    };

    while (done < total) {
        // A window never crosses a chunk's end, where progress is reported.
        const uint64_t n = std::min({window, total - done, chunk - done % chunk});
        const uint64_t at = first + done;
        // Read the window (less what is already there) plus the sector behind it.
        uint64_t from = haveNext ? 1 : 0;
        uint64_t wanted = n - from;
        ReadResult r = drive->ReadAt((at + from) * 512, std::span(buffer.data() + from * 512, size_t(wanted) * 512));
        if (r.bytes < wanted * 512) {
            if (options.failedSector) *options.failedSector = at + from + r.bytes / 512;
            result = 2;
            break;
        }
        // The sector behind the window: inside the range it must read; past the
        // range's end it is read when the drive has it; past the drive's end it
        // simply holds no "cxsparse".
        bool nextValid = false;
        ReadResult next = drive->ReadAt((at + n) * 512, std::span(buffer.data() + n * 512, 512));
        if (next.bytes == 512) {
            nextValid = true;
        } else if (done + n < total) {
            if (options.failedSector) *options.failedSector = at + n;
            result = 2;
            // The window itself was read: examine it before giving up.
        }
        for (uint64_t j = 0; j < n; ++j) {
            CancelCheckpoint(cancel);
            const uint8_t* sector = buffer.data() + j * 512;
            if (!Begins(sector, "conectix")) continue;
            const uint64_t p = at + j;
            Guid16 id;
            std::memcpy(id.data(), sector + 68, 16);
            long found = candidates.Find(id);
            if (found < 0) {
                bool sparseFollows = (j + 1 < n || nextValid) && Begins(sector + 512, "cxsparse");
                if (sparseFollows) candidates.Add(p, id);
                continue;
            }
            if (!ValidateDynamicVhd(drive.get(), ImageMap::Contiguous(candidates[found].firstSector))) continue;
            if (list.Count() >= kMaxFoundImages) {
                if (!listFull) ShowNotice("Error", "ScanHardDiskFull: more than 65536 images; the rest are not listed");
                listFull = true;
                candidates.TruncateFrom(found);
                continue;
            }
            auto record = std::make_unique<VhdInfo>();
            record->firstSector = candidates[found].firstSector;
            record->lastSector = p;
            record->name = FormatDisplayName("VHD %03lld", list.Count());
            list.Append(std::move(record));
            // Images that began inside this one go with it.
            candidates.TruncateFrom(found);
        }
        if (result != 0) break;
        done += n;
        // The sector behind this window is the first of the next one.
        haveNext = nextValid;
        if (haveNext) std::memcpy(buffer.data(), buffer.data() + n * 512, 512);
        if (done % chunk == 0 || done == total) reportChunk(done);
    }
    candidates.TruncateFrom(0);
    GetVHDInfoFullScan(drive.get(), list);
    drive.reset();
    if (result != 0) return result;
    if (lastReported < 100) PostProgress(percent, 100, progressEvent.get());
    return 0;
}

}  // namespace corvanta
