#include "scan/full_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "storage/bytes.h"
#include "storage/drive_access.h"
#include "storage/md_arrays.h"
#include "storage/notice.h"
#include "scan/window_reader.h"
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

// "conectix" as the eight bytes load in host order.
const uint64_t kFooterCookie = [] {
    uint64_t v;
    std::memcpy(&v, "conectix", 8);
    return v;
}();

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
        record.sectorCount = s.footer.currentSize >> 9;
        record.diskType = s.footer.diskType;
        record.parentIndex = -1;
        if (record.diskType == kDiskTypeDifferencing) record.parentIndex = findByUniqueId(record.header.parentUniqueId, i);

        VhdLocation image;
        record.partitionCount = 0;
        if (!LoadDynamicVhd(drive, ImageMap::Contiguous(record.firstSector), image)) continue;
        auto lookup = [&](const VhdLocation& child, VhdLocation& parent) {
            int k = findByUniqueId(child.header.parentUniqueId, -1);
            return k >= 0 && LoadDynamicVhd(drive, ImageMap::Contiguous(list.Get(k)->firstSector), parent);
        };
        VhdChain chain = BuildVhdChain(drive, std::move(image), lookup, list.Count());
        ReadVhdPartitions(drive, chain, record);
    }
    return 0;
}

namespace {

// Reports progress after each chunk: min(done, total) × 100 / total, rounded, once
// per change.
class ChunkProgress {
public:
    ChunkProgress(PercentCell& percent, AutoResetEvent* event, uint64_t total)
        : percent_(percent), event_(event), total_(total) {
        percent_.store(0);
    }
    void Report(uint64_t done) {
        int32_t p = int32_t(double(std::min(done, total_)) * 100.0 / double(total_) + 0.5);
        if (p == last_) return;
        last_ = p;
        PostProgress(percent_, p, event_);
    }
    void Finish() {
        if (last_ < 100) PostProgress(percent_, 100, event_);
    }

private:
    PercentCell& percent_;
    AutoResetEvent* event_;
    uint64_t total_;
    int32_t last_ = 0;
};

// Pairs footer copies with footers as the windows go by: a "conectix" sector followed
// by "cxsparse" begins a candidate; a later "conectix" with the same unique id ends
// it, and the pair is an image when the candidate validates.
class FooterPairing {
public:
    FooterPairing(Drive* drive, VhdList& list) : drive_(drive), list_(list) {}

    void Examine(const WindowReader::Window& w, const CancelFlag& cancel) {
        CancelCheckpoint(cancel);
        if (w.hole || w.unrescued) return;  // zeros, or nothing known: no footer, no header
        for (uint64_t j = 0; j < w.count; ++j) {
            const uint8_t* sector = w.data + j * 512;
            // Nearly every sector fails this one comparison of eight bytes; it is all
            // the work the scan adds to reading the drive.
            uint64_t head;
            std::memcpy(&head, sector, 8);
            if (head != kFooterCookie) continue;
            CancelCheckpoint(cancel);
            Guid16 id;
            std::memcpy(id.data(), sector + 68, 16);
            long found = candidates_.Find(id);
            if (found < 0) {
                bool sparseFollows = (j + 1 < w.count || w.nextValid) && Begins(sector + 512, "cxsparse");
                if (sparseFollows) candidates_.Add(w.first + j, id);
                continue;
            }
            Pair(found, w.first + j);
        }
    }

private:
    void Pair(long found, uint64_t footerSector) {
        if (!ValidateDynamicVhd(drive_, ImageMap::Contiguous(candidates_[found].firstSector))) return;
        if (list_.Count() >= kMaxFoundImages) {
            if (!listFull_) ShowNotice("Error", "ScanHardDiskFull: more than 65536 images; the rest are not listed");
            listFull_ = true;
            candidates_.TruncateFrom(found);
            return;
        }
        auto record = std::make_unique<VhdInfo>();
        record->firstSector = candidates_[found].firstSector;
        record->lastSector = footerSector;
        record->name = FormatDisplayName("VHD %03lld", list_.Count());
        list_.Append(std::move(record));
        // Images that began inside this one go with it.
        candidates_.TruncateFrom(found);
    }

    Drive* drive_;
    VhdList& list_;
    CandidateList candidates_;
    bool listFull_ = false;
};

}  // namespace

int ScanHardDiskFull(VhdList& list, uint32_t driveNumber, uint64_t first, uint64_t count, CancelFlag& cancel,
                     PercentCell& percent, const FullScanOptions& options) {
    const uint64_t chunk = std::max<uint64_t>(options.chunkSectors, 1);
    auto cancelEvent = OpenOrNotify(kCancelEventName, "ScanHardDiskFull: event_cancel open failed");
    auto progressEvent = OpenOrNotify(kProgressEventName, "ScanHardDiskFull: event_progress open failed");
    list.Clear();
    // A member of an array that can be read holds part of the array's data: its images
    // are found on the array's drive, not searched for in the member.
    if (ReadAsMdArray(driveNumber)) {
        percent.store(100);
        return 0;
    }
    std::unique_ptr<Drive> drive = OpenDrive(driveNumber);
    if (!drive) return 2;
    uint64_t end;
    // Sector numbers beyond 2^54 are unreachable; a range is never read past them.
    if (!CheckedAdd(first, count, end) || end > kSectorLimit) end = kSectorLimit;
    const uint64_t total = end > first ? end - first : 0;

    int result = 0;
    ChunkProgress progress(percent, progressEvent.get(), total);
    {
        WindowReader reader(drive.get(), first, first + total, std::min(kWindowSectors, chunk), chunk);
        if (!reader.ok()) return 2;
        FooterPairing pairing(drive.get(), list);
        uint64_t done = 0;
        while (const WindowReader::Window* w = reader.Next()) {
            // A window read only in part is examined as far as it goes.
            pairing.Examine(*w, cancel);
            if (w->unrescued && options.passedOver) {
                auto& areas = *options.passedOver;
                if (!areas.empty() && areas.back().second + 1 == w->first) areas.back().second = w->first + w->count - 1;
                else areas.push_back({w->first, w->first + w->count - 1});
            }
            if (w->failed) {
                if (options.failedSector) *options.failedSector = w->failedSector;
                result = 2;
                break;
            }
            done += w->count;
            if (done % chunk == 0 || done == total) progress.Report(done);
        }
    }
    GetVHDInfoFullScan(drive.get(), list);
    if (result == 0) progress.Finish();
    return result;
}

}  // namespace corvanta
