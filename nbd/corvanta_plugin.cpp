// The nbdkit plugin: serves one disk (or one partition of it) read-only, read in
// place through the core's disk reader. It is given the disk's address (`disk=…`,
// its images by place, kind and unique id), and the drive map through the
// environment, as the sibling programs are; it never scans.
//   nbdkit -r PLUGIN disk=differencing:0:77824:8192:UUID,dynamic:0:12288:32768:UUID
//          [window=FIRSTBYTE:BYTES] [zeros=true] [report=FILE]

#define NBDKIT_API_VERSION 2
#define THREAD_MODEL NBDKIT_THREAD_MODEL_PARALLEL
#include <nbdkit-plugin.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <optional>

#include "access/disk_address.h"
#include "access/disk_images.h"
#include "access/disk_reader.h"
#include "access/read_problems.h"
#include "access/disk_images.h"

namespace {

using namespace corvanta;

struct Served {
    std::string address;
    std::optional<ByteWindow> window;  // a partition; none: the whole disk
    bool zeros = false;
    std::string reportPath;
    std::unique_ptr<DiskImages> images;
    std::unique_ptr<DiskReader> reader;
    std::mutex mutex;
    std::unique_ptr<ReadProblems> problems;  // what is said, once each and within bounds
    std::FILE* report = nullptr;
    // What the report lists when the plugin ends: the first unreadable sectors, how
    // many more, and the blocks whose bitmap could not be read.
    CopyReport zeroed;
    std::set<uint64_t> bitmapsSeen;
};

Served* served = nullptr;

int Config(const char* key, const char* value) {
    if (!served) served = new Served;
    std::string k = key;
    if (k == "disk") {
        served->address = value;
    } else if (k == "window") {
        unsigned long long start = 0, bytes = 0;
        if (std::sscanf(value, "%llu:%llu", &start, &bytes) != 2) {
            nbdkit_error("window must be FIRSTBYTE:BYTES, not \"%s\"", value);
            return -1;
        }
        served->window = ByteWindow{start, bytes};
    } else if (k == "zeros") {
        int v = nbdkit_parse_bool(value);
        if (v < 0) return -1;
        served->zeros = v != 0;
    } else if (k == "report") {
        served->reportPath = value;
    } else {
        nbdkit_error("unknown parameter %s", key);
        return -1;
    }
    return 0;
}

int ConfigComplete() {
    if (!served || served->address.empty()) {
        nbdkit_error("disk= is needed: the disk's address");
        return -1;
    }
    std::string error;
    auto address = ParseAddressText(served->address, error);
    if (!address) {
        nbdkit_error("disk: %s", error.c_str());
        return -1;
    }
    served->images = std::make_unique<DiskImages>(*address);
    if (std::string problem = served->images->Problem(0); !problem.empty()) {
        nbdkit_error("%s", problem.c_str());
        return -1;
    }
    served->reader = std::make_unique<DiskReader>(served->images->DriveOf(0), served->images->ChainFrom(0),
                                                  served->window, served->zeros);
    served->problems = std::make_unique<ReadProblems>(served->images->DriveOf(0));
    if (served->reader->ParentMissing() && !served->zeros) {
        nbdkit_error("the disk's parent is not on the drive (zeros=true reads what it lacks as zeros)");
        return -1;
    }
    if (!served->reportPath.empty()) {
        served->report = std::fopen(served->reportPath.c_str(), "we");
        if (!served->report) {
            nbdkit_error("cannot write %s", served->reportPath.c_str());
            return -1;
        }
        // What a missing parent leaves out is known from the chain, whatever is read:
        // a reader skips what the extents call holes.
        if (uint64_t parentless = served->reader->SectorsWithoutParent()) {
            std::fprintf(served->report, "parentless %llu\n", (unsigned long long)parentless);
            std::fflush(served->report);
        }
    }
    return 0;
}

void* Open(int) { return served; }

int64_t GetSize(void*) { return int64_t(served->reader->Size()); }

int CanWrite(void*) { return 0; }
int CanMultiConn(void*) { return 1; }  // read-only: every connection sees the same bytes

int Pread(void*, void* buffer, uint32_t count, uint64_t offset, uint32_t) {
    DiskReadOutcome outcome;
    size_t n = served->reader->Read(offset, count, static_cast<uint8_t*>(buffer), outcome);
    if (outcome.unreadableCount > 0 || !outcome.uncertainBlocks.empty() || outcome.outsideCount > 0) {
        for (const std::string& line : served->problems->Note(outcome, outcome.error != 0))
            nbdkit_error("%s", line.c_str());
        std::lock_guard<std::mutex> lock(served->mutex);
        served->zeroed.AddUnreadable(outcome.unreadable, outcome.unreadableAreas, outcome.areasLeftOut,
                                     outcome.unreadableCount);
        for (uint64_t sector : outcome.outsideSectors) served->zeroed.Outside(sector);
        served->zeroed.outsideCount += outcome.outsideCount - outcome.outsideSectors.size();
        for (const UncertainBlock& u : outcome.uncertainBlocks)
            if (served->zeroed.uncertainBlocks.size() < ReadProblems::kNamedBlocks &&
                served->bitmapsSeen.insert(u.bitmapSector).second)
                served->zeroed.uncertainBlocks.push_back(u);
    }
    if (outcome.error) {
        nbdkit_set_error(outcome.error);
        return -1;
    }
    if (n < count) std::memset(static_cast<uint8_t*>(buffer) + n, 0, count - n);
    return 0;
}

int CanExtents(void*) { return 1; }

// What no image of the chain holds is a hole that reads as zeros: qemu-img and other
// clients skip it instead of reading it.
int Extents(void*, uint32_t count, uint64_t offset, uint32_t, struct nbdkit_extents* extents) {
    for (const auto& e : served->reader->Extents(offset, count))
        if (nbdkit_add_extent(extents, e.offset, e.length, e.data ? 0 : NBDKIT_EXTENT_HOLE | NBDKIT_EXTENT_ZERO) == -1)
            return -1;
    return 0;
}

void Unload() {
    if (served && served->problems)
        if (std::string held = served->problems->Summary(); !held.empty()) std::fprintf(stderr, "corvanta: %s\n", held.c_str());
    if (served && served->report) {
        const CopyReport& z = served->zeroed;
        for (uint64_t sector : z.unreadableSectors) std::fprintf(served->report, "unreadable %llu\n", (unsigned long long)sector);
        if (z.unreadableCount > z.unreadableSectors.size())
            std::fprintf(served->report, "unlisted %llu\n", (unsigned long long)(z.unreadableCount - z.unreadableSectors.size()));
        for (uint64_t sector : z.outsideSectors) std::fprintf(served->report, "outside %llu\n", (unsigned long long)sector);
        if (z.outsideCount > z.outsideSectors.size())
            std::fprintf(served->report, "outsideunlisted %llu\n", (unsigned long long)(z.outsideCount - z.outsideSectors.size()));
        for (const UncertainBlock& u : z.uncertainBlocks)
            std::fprintf(served->report, "uncertain %llu %llu %llu\n", (unsigned long long)u.imageSector,
                         (unsigned long long)u.block, (unsigned long long)u.bitmapSector);
        std::fclose(served->report);
    }
    delete served;
    served = nullptr;
}

struct nbdkit_plugin MakePlugin() {
    struct nbdkit_plugin p {};
    p.name = "corvanta";
    p.longname = "Corvanta: a dead host's disk, read in place";
    p.version = "1";
    p.description = "Serves one disk of a dead host's repository read-only, chains merged";
    p.unload = Unload;
    p.config = Config;
    p.config_complete = ConfigComplete;
    p.config_help = "disk=KIND:DRIVE:FIRST:EXTENT[:UUID],…  [window=FIRSTBYTE:BYTES] [zeros=true] [report=FILE]";
    p.open = Open;
    p.get_size = GetSize;
    p.can_write = CanWrite;
    p.can_multi_conn = CanMultiConn;
    p.pread = Pread;
    p.can_extents = CanExtents;
    p.extents = Extents;
    return p;
}

struct nbdkit_plugin plugin = MakePlugin();

}  // namespace

NBDKIT_REGISTER_PLUGIN(plugin)
