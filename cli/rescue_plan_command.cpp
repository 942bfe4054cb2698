// corvanta-cli rescue-plan [NODE…] --to DOMAIN: a ddrescue domain mapfile of what the
// nodes need, found by recording what reading them asks for.

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

#include <json/json.h>

#include "cli/context.h"
#include "cli/tree_output.h"
#include "disks/volume_kinds.h"
#include "export/source_guard.h"
#include "files/guest_file_system.h"
#include "files/guest_source.h"
#include "files/rescue_plan.h"
#include "storage/drive_list.h"
#include "storage/read_recorder.h"
#include "storage/rescue_maps.h"
#include "storage/safe_text.h"
#include "tree/node_resolution.h"

namespace corvanta::cli {

namespace {

struct Wanted {
    std::vector<int> indices;  // D/R/V[/P[/L]]
    std::string uuid;          // or the disk's uuid
    std::string path;          // a guest file or folder, after ':'
};

bool ParseWanted(const std::string& text, Wanted& w) {
    const size_t colon = text.find(':');
    const std::string node = text.substr(0, colon);
    if (colon != std::string::npos) w.path = text.substr(colon + 1);
    if (node.size() == 36 && std::count(node.begin(), node.end(), '-') == 4) {
        w.uuid = node;
        for (char& c : w.uuid) c = char(std::tolower(static_cast<unsigned char>(c)));
        return true;
    }
    return ParseNodeIndices(node, w.indices) && !w.indices.empty() && w.indices.size() <= 5;
}

// The disk of a uuid among the scanned records, as indices D/R/V.
bool IndicesOfUuid(const HardDriveInfo& drive, int driveNumber, Wanted& w) {
    for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r)
        for (int v = 0; v < drive.repositories[size_t(r)].vhds.Count(); ++v)
            if (UuidOfLocation(drive.repositories[size_t(r)].vhds.Get(v)->location) == w.uuid) {
                w.indices = {driveNumber, r, v};
                return true;
            }
    return false;
}

// Reads what the node needs: a disk's data (its parents' with it), or a guest file's.
std::string ReadFor(ScannedDrive& scanned, const Wanted& w) {
    std::vector<int> node = w.indices;
    node[0] = scanned.position;
    if (node.size() < 3) return {};  // a drive or a repository: what the scan read
    NodeKind kind = kNodeNone;
    NodeRef ref;
    NodeResolution resolved = NodeOfIndices(scanned.table(), node, kind, ref);
    if (!resolved.ok) return "names nothing: " + resolved.why;
    if (w.path.empty()) {
        NodeRef disk = ref;
        disk.partition = -1;
        GuestSource source = OpenGuestSource(scanned.drive(), kNodeVhd, disk);
        if (!source.drive) return source.error;
        ReadEveryDataByte(*source.drive);
        return {};
    }
    GuestSource source = OpenGuestSource(scanned.drive(), kind, ref);
    if (!source.drive) return source.error;
    std::string why;
    auto fs = OpenGuestFileSystem(source.drive, why);
    if (!fs) return source.name + ": " + why;
    GuestEntry entry;
    if (!fs->Stat(w.path, false, entry, why)) return w.path + ": " + why;
    if (entry.type != EntryType::kFile) return {};  // a folder: its listing was read
    auto file = fs->Open(w.path, "", false, why);
    if (!file) return w.path + ": " + why;
    std::vector<uint8_t> buffer(1 << 20);
    for (uint64_t at = 0; at < file->Size();) {
        const size_t got = file->ReadAt(at, std::span<uint8_t>(buffer.data(), size_t(std::min<uint64_t>(buffer.size(), file->Size() - at))));
        if (got == 0) break;
        at += got;
    }
    return {};
}

// Whether two descriptors lead to the same file (a terminal both print to).
bool SameFile(int a, int b) {
    struct stat x {}, y {};
    return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

int RunRescuePlan(const GlobalOptions& options, const RescuePlanOptions& request) {
    struct stat st {};
    if (::stat(request.to.c_str(), &st) == 0 && !request.force) {
        PrintError(request.to + " exists: use --force to replace it");
        return kExitFailure;
    }
    // A first round reads nothing: there is no source to keep it off yet.
    const bool firstRound = request.size > 0 && request.nodes.empty() && options.drives.empty();
    if (std::string why = firstRound ? std::string() : CheckOutputAgainstSources(request.to, SourceDrivePaths()); !why.empty()) {
        PrintError("refusing to write " + request.to + ": " + why);
        return kExitFailure;
    }
    std::vector<Wanted> wanted;
    for (const std::string& text : request.nodes) {
        Wanted w;
        if (!ParseWanted(text, w)) {
            PrintError("a NODE is D, D/R, D/R/V, D/R/V/P or a disk's uuid (and :PATH), not \"" + text + "\"");
            return kExitUsage;
        }
        wanted.push_back(w);
    }
    RescuePlan plan;
    uint64_t bytes = request.size;
    // Of the plan's bytes, what is still to rescue, and how much of it ddrescue has
    // not yet tried to the end (without a map, all of it).
    uint64_t remaining = 0, pending = 0;
    if (firstRound) {
        plan = FirstRound(bytes);
        remaining = pending = plan.Bytes();
    } else {
        int driveNumber = 0;
        for (const Wanted& w : wanted)
            if (!w.indices.empty()) driveNumber = w.indices[0];
        auto recorder = std::make_shared<ReadRecorder>();
        SetReadRecorder(recorder);
        ScanOptions scan = request.scan;
        if (scan.mode == ScanMode::kNone) scan.mode = ScanMode::kQuick;
        ScannedDrive scanned = OpenAndScan(driveNumber, scan);
        if (scanned.position < 0) return kExitFailure;
        if (bytes == 0) bytes = scanned.drive().sectorCount * 512;
        bool planned = true;
        for (Wanted& w : wanted) {
            if (!w.uuid.empty() && !IndicesOfUuid(scanned.drive(), driveNumber, w)) {
                // Perhaps behind what is not rescued yet: the next round may show it.
                std::fprintf(stderr, "corvanta-cli: no disk %s found yet\n", w.uuid.c_str());
                planned = false;
                continue;
            }
            if (std::string why = ReadFor(scanned, w); !why.empty()) {
                std::fprintf(stderr, "corvanta-cli: %s\n", SafeText(why).c_str());
                planned = false;
            }
        }
        SetReadRecorder(nullptr);
        // The partition tables' places always, merged with what the reads asked for.
        for (const auto& [a, b] : FirstRound(bytes).sectors) recorder->Note(uint32_t(driveNumber), a, b - a + 1, false);
        plan.sectors = recorder->Asked(uint32_t(driveNumber));
        plan.complete = planned && !recorder->AnyFailed(uint32_t(driveNumber));
        std::shared_ptr<const RescueMap> map = RescueMapOf(uint32_t(driveNumber));
        for (const auto& [a, b] : plan.sectors) {
            remaining += (map ? map->UnrescuedWithin(a, b) : b - a + 1) * 512;
            pending += (map ? map->PendingWithin(a, b) : b - a + 1) * 512;
        }
    }
    std::ofstream out(request.to, std::ios::binary | std::ios::trunc);
    out << DomainMapText(plan, bytes);
    out.close();
    if (!out) {
        PrintError("cannot write " + request.to);
        return kExitFailure;
    }
    // A drive or a repository names no disk's data: the plan then covers the structures.
    const bool dataNamed = std::any_of(wanted.begin(), wanted.end(),
                                       [](const Wanted& w) { return !w.uuid.empty() || w.indices.size() >= 3; });
    std::string next;
    if (plan.complete)
        next = !dataNamed ? "complete: the repositories' structures are rescued; name disks or files to plan their data"
                              : "complete: everything the nodes need is rescued once these are";
    else if (remaining > 0 && pending == 0)
        next = "what remains was tried and failed ('-'), which plain ddrescue does not try again: retry it with "
               "ddrescue -r1 -m " + request.to + " SOURCE IMAGE MAP, then rescue-plan again";
    else
        next = "another round: run ddrescue with this domain, then rescue-plan again";
    if (options.json) {
        Json::Value v(Json::objectValue);
        v["domain"] = request.to;
        v["bytes"] = Json::UInt64(plan.Bytes());
        v["remaining"] = Json::UInt64(remaining);
        v["retry"] = !plan.complete && remaining > 0 && pending == 0;
        v["complete"] = plan.complete;
        v["runs"] = Json::UInt64(plan.sectors.size());
        std::printf("%s", JsonText(v).c_str());
    }
    const std::string summary = SafeText(request.to) + ": " + std::to_string(remaining) + " bytes still to rescue, of a domain of " +
                                std::to_string(plan.Bytes()) + " bytes in " + std::to_string(plan.sectors.size()) + " runs; " + next;
    if (!options.json) std::printf("%s\n", summary.c_str());
    // The last line of standard error is what the desktop program's Exports row shows;
    // where both go to one place (a terminal), the line is said once.
    if (options.json || !SameFile(1, 2)) std::fprintf(stderr, "%s\n", summary.c_str());
    return kExitOk;
}

}  // namespace corvanta::cli
