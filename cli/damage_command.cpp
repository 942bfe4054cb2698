// corvanta-cli damage [NODE]: what a drive's unrescued sectors touch, down to guest files.

#include <cstdio>

#include <json/json.h>

#include "cli/context.h"
#include "cli/tree_output.h"
#include "files/damage_report.h"
#include "storage/rescue_maps.h"
#include "storage/safe_text.h"

namespace corvanta::cli {

namespace {

// Builds one drive's entry from the inside out: each object is filled before it is appended,
// because append stores a copy. Texts that may come from the disk, such as paths and file system
// names, go through ValidUtf8, since JSON must be valid Unicode.
Json::Value ReportJson(int driveNumber, const DamageReport& report) {
    Json::Value v(Json::objectValue);
    v["drive"] = driveNumber;
    v["complete"] = report.complete;
    Json::Value notes(Json::arrayValue), structures(Json::arrayValue), disks(Json::arrayValue);
    for (const std::string& n : report.notes) notes.append(ValidUtf8(n));
    for (const StructureLoss& s : report.structures) {
        Json::Value one(Json::objectValue);
        one["what"] = s.what;
        one["sectors"] = Json::UInt64(s.sectors);
        structures.append(one);
    }
    for (const DiskLoss& d : report.disks) {
        Json::Value disk(Json::objectValue);
        disk["node"] = d.node;
        disk["name"] = d.name;
        disk["sectors"] = Json::UInt64(d.sectors);
        // The key is present only when the disk could not be read. Such disks, and disks without
        // any loss, stay in the JSON, while PrintReport shortens or skips them.
        if (!d.problem.empty()) disk["problem"] = ValidUtf8(d.problem);
        Json::Value runs(Json::arrayValue);
        for (const DiskArea& a : d.areas) {
            Json::Value run(Json::objectValue);
            run["first"] = Json::UInt64(a.first);
            run["last"] = Json::UInt64(a.last);
            run["where"] = ValidUtf8(a.where);
            runs.append(run);
        }
        disk["areas"] = runs;
        Json::Value parts(Json::arrayValue);
        for (const PartLoss& p : d.parts) {
            Json::Value part(Json::objectValue);
            part["name"] = p.name;
            part["sectors"] = Json::UInt64(p.sectors);
            part["fileSystem"] = ValidUtf8(p.fileSystem);
            Json::Value entries(Json::arrayValue);
            for (const DamagedEntry& e : p.entries) {
                Json::Value entry(Json::objectValue);
                entry["path"] = ValidUtf8(e.path);
                entry["folder"] = e.folder;
                // A damaged folder has no byte count, so readers of the JSON must check "folder"
                // before they use "bytes".
                if (!e.folder) entry["bytes"] = Json::UInt64(e.bytes);
                entries.append(entry);
            }
            part["entries"] = entries;
            parts.append(part);
        }
        disk["partitions"] = parts;
        disks.append(disk);
    }
    Json::Value areas(Json::arrayValue);
    for (const MapAreaTouch& a : report.areas) {
        Json::Value area(Json::objectValue);
        area["first"] = Json::UInt64(a.first);
        area["last"] = Json::UInt64(a.last);
        Json::Value touches(Json::arrayValue);
        for (const std::string& t : a.touches) touches.append(ValidUtf8(t));
        area["touches"] = touches;
        areas.append(area);
    }
    v["areas"] = areas;
    // Tells a reader that the list of areas was cut short, and by how many.
    v["areasLeftOut"] = Json::UInt64(report.areasLeftOut);
    v["notes"] = notes;
    v["structures"] = structures;
    v["disks"] = disks;
    return v;
}

// Prints the same report as text, from the drive's areas down to guest files, leaving out what
// lost nothing. Paths and notes pass through SafeText, as they may hold control characters.
void PrintReport(const HardDriveInfo& drive, const RescueMap& map, const DamageReport& report) {
    std::printf("%s (%s): %llu of its bytes rescued, %zu unrescued areas\n", drive.name.c_str(),
                SafeText(drive.devicePath).c_str(), (unsigned long long)map.RescuedBytes(), map.Unrescued().size());
    // Every unrescued area by its drive sectors, with what it touches.
    for (const MapAreaTouch& a : report.areas) {
        // Joins what the area touches with "; ". Both ends of an area are inclusive, hence the + 1
        // below: sectors 100-107 are 8.
        std::string touches;
        for (const std::string& t : a.touches) touches += (touches.empty() ? "" : "; ") + t;
        std::printf("  sectors %llu-%llu (%llu): %s\n", (unsigned long long)a.first, (unsigned long long)a.last,
                    (unsigned long long)(a.last - a.first + 1), SafeText(touches).c_str());
    }
    if (report.areasLeftOut) std::printf("  and %llu more areas\n", (unsigned long long)report.areasLeftOut);
    for (const StructureLoss& s : report.structures)
        std::printf("  %s: %llu unrescued sectors\n", s.what.c_str(), (unsigned long long)s.sectors);
    for (const DiskLoss& d : report.disks) {
        // Comes before the test for zero sectors, so a disk that could not be examined is named
        // with its reason and not passed over as undamaged.
        if (!d.problem.empty()) {
            std::printf("  %s (%s): not read: %s\n", d.name.c_str(), d.node.c_str(), SafeText(d.problem).c_str());
            continue;
        }
        if (d.sectors == 0) continue;
        std::printf("  %s (%s): %llu sectors cannot be read\n", d.name.c_str(), d.node.c_str(), (unsigned long long)d.sectors);
        for (const DiskArea& a : d.areas)
            std::printf("    virtual sectors %llu-%llu: %s\n", (unsigned long long)a.first, (unsigned long long)a.last,
                        SafeText(a.where).c_str());
        for (const PartLoss& p : d.parts) {
            // A partition with no lost sectors of its own is still printed if it has damaged
            // entries.
            if (p.sectors == 0 && p.entries.empty()) continue;
            std::printf("    %s (%s): %llu sectors\n", p.name.c_str(), SafeText(p.fileSystem).c_str(),
                        (unsigned long long)p.sectors);
            for (const DamagedEntry& e : p.entries)
                if (e.folder) std::printf("      %s/ (its listing)\n", SafeText(e.path).c_str());
                else std::printf("      %s: %llu bytes\n", SafeText(e.path).c_str(), (unsigned long long)e.bytes);
        }
    }
    for (const std::string& n : report.notes) std::printf("  note: %s\n", SafeText(n).c_str());
}

}  // namespace

// With a NODE, reports on its drive, narrowed to the repository and disk if given; without one, on
// each opened drive that has a rescue map. A drive that fails is reported and the others still
// run.
int RunDamage(const GlobalOptions& options, const std::string& nodeText, ScanOptions scan) {
    std::vector<int> node;
    // An empty text is allowed and leaves `node` empty, meaning all mapped drives. A fourth index,
    // as in "0/1/2/3", is refused.
    if (!nodeText.empty() && (!ParseNodeIndices(nodeText, node) || node.size() > 3)) {
        PrintError("NODE must be D, D/R or D/R/V, not \"" + nodeText + "\"");
        return kExitUsage;
    }
    // ScanDrive does nothing in mode kNone, and the report would then have no scanned records to
    // work from.
    if (scan.mode == ScanMode::kNone) scan.mode = ScanMode::kQuick;
    std::vector<int> drives;
    if (!node.empty()) {
        drives.push_back(node[0]);
    } else {
        // Lives only in this block, so this table is gone before OpenAndScan opens the drives
        // again. Drive numbers are kept, not positions, because each OpenAndScan fills a new
        // table.
        OpenedDrives opened = OpenAllDrives();
        for (int i = 0; i < opened.table->driveCount; ++i)
            if (RescueMapOf((*opened.table)[i].driveNumber)) drives.push_back(int((*opened.table)[i].driveNumber));
        if (drives.empty()) {
            PrintError("no drive is read with a rescue map: give one with --map after its --drive");
            return kExitFailure;
        }
    }
    // Goes from success to failure and never back, so one bad drive decides the exit code even if
    // later ones succeed.
    int exit = kExitOk;
    Json::Value all(Json::arrayValue);
    for (int d : drives) {
        std::string error;
        // A null map with an empty `error` means that none was given for this drive; otherwise
        // `error` says what went wrong with it.
        std::shared_ptr<const RescueMap> map = RescueMapOf(uint32_t(d), &error);
        if (!map) {
            PrintError(error.empty() ? "drive " + std::to_string(d) + " is read without a rescue map (--map)" : error);
            exit = kExitFailure;
            continue;
        }
        ScannedDrive scanned = OpenAndScan(d, scan);
        if (scanned.exit != kExitOk) {
            exit = kExitFailure;
            continue;
        }
        // Missing indices are passed as −1: "0/1" gives 1 and −1. Progress goes to standard error,
        // which keeps the JSON on standard output whole.
        DamageReport report = ReportDamage(scanned.table(), scanned.position, *map, node.size() > 1 ? node[1] : -1,
                                           node.size() > 2 ? node[2] : -1,
                                           [](const std::string& what) { std::fprintf(stderr, "reading %s\n", what.c_str()); });
        // An incomplete report is still printed; only the exit code shows the failure, along with
        // "complete" in the JSON.
        if (!report.complete) exit = kExitFailure;
        if (options.json) all.append(ReportJson(d, report));
        else PrintReport(scanned.drive(), *map, report);
    }
    // Printed once after the loop, so the output is a single array even for one drive, and an
    // empty one if no drive could be reported.
    if (options.json) std::printf("%s", JsonText(all).c_str());
    return exit;
}

}  // namespace corvanta::cli
