// corvanta-cli drives: every opened drive and its partition list.

#include <cstdio>

#include "cli/context.h"
#include "cli/tree_output.h"
#include "storage/format_size.h"
#include "partitions/partition_types.h"
#include "storage/safe_text.h"
#include "tree/labels.h"

namespace corvanta::cli {

namespace {
// The order of the tests matters: a folder is named before its partitions are looked at, and an
// empty list is caught before the first entry is read. That first entry then speaks for the whole
// table.
const char* TableKind(const HardDriveInfo& d) {
    if (d.folder) return "folder";
    if (d.partitionCount <= 0) return "none";
    return d.partitions[0].isGpt ? "GPT" : "MBR";
}
}  // namespace

// Opens the drives once, then prints them either as one JSON array or as tab-separated text. A
// drive that fails to open does not stop the listing; it shows in the exit status.
int RunDrives(const GlobalOptions& options) {
    OpenedDrives opened = OpenAllDrives();
    const StorageTable& table = *opened.table;
    if (options.json) {
        // Starts as an array so that a run without drives still prints an empty list and not null.
        Json::Value drives(Json::arrayValue);
        for (int i = 0; i < table.driveCount; ++i) {
            const HardDriveInfo& d = table[i];
            Json::Value j(Json::objectValue);
            j["drive"] = d.driveNumber;
            j["path"] = d.devicePath;
            // A label can carry bytes that are not UTF-8, which JSON text cannot hold, so it is
            // converted first. The array's name and members below get the same treatment.
            j["label"] = ValidUtf8(DriveLabel(d));
            j["kind"] = TableKind(d);
            j["sectorCount"] = Json::UInt64(d.sectorCount);
            j["size"] = SizeString(DriveSectors(d));
            j["sectorSize"] = d.sectorSize;
            // The folder, tableProblem and raid keys are written only where they apply; a reader
            // of the output has to take a missing key as "does not apply".
            if (d.folder) j["folder"] = true;
            if (!d.tableProblem.empty()) j["tableProblem"] = d.tableProblem;
            // The first keys are common to an array and to a member of one. The "array" flag tells
            // a reader which of the two sets of keys follows.
            if (d.raid) {
                Json::Value raid(Json::objectValue);
                raid["array"] = d.raid->isArray;
                raid["name"] = ValidUtf8(d.raid->name);
                raid["uuid"] = d.raid->uuid;
                raid["summary"] = d.raid->summary;
                raid["state"] = d.raid->state;
                if (d.raid->isArray) {
                    Json::Value members(Json::arrayValue);
                    for (const auto& m : d.raid->members) members.append(ValidUtf8(m));
                    raid["members"] = members;
                } else {
                    raid["role"] = d.raid->role;
                    raid["superblock"] = d.raid->superblock;
                    raid["dataOffset"] = Json::UInt64(d.raid->dataOffset);
                    raid["dataSize"] = Json::UInt64(d.raid->dataSize);
                    raid["events"] = Json::UInt64(d.raid->events);
                    // Names the drive that stands for the assembled array when the member is read
                    // through it, otherwise the word "itself".
                    raid["readAs"] = d.raid->readAsArray ? d.raid->arrayDrive : "itself";
                }
                j["raid"] = raid;
            }
            Json::Value partitions(Json::arrayValue);
            for (int p = 0; p < d.partitionCount; ++p) {
                const PartitionEntry& e = d.partitions[size_t(p)];
                Json::Value pj(Json::objectValue);
                pj["name"] = e.name;
                pj["startSector"] = Json::UInt64(e.startSector);
                pj["sectorCount"] = Json::UInt64(e.sectorCount);
                // SizeString takes a count of 512-byte sectors, not bytes.
                pj["size"] = SizeString(e.sectorCount);
                pj["type"] = PartitionTypeText(e);
                partitions.append(pj);
            }
            j["partitions"] = partitions;
            drives.append(j);
        }
        std::string out = JsonText(drives);
        std::fwrite(out.data(), 1, out.size(), stdout);
        // The full list has been printed by now; the failure status tells a script that it may
        // lack something.
        return opened.anyFailed ? kExitFailure : kExitOk;
    }
    for (int i = 0; i < table.driveCount; ++i) {
        const HardDriveInfo& d = table[i];
        // A drive of larger logical sectors says so; the numbers below stay 512-byte sectors.
        std::printf("%u\t%s\t%s\t%s%s\n", d.driveNumber, SafeText(d.devicePath).c_str(), SafeText(DriveLabel(d)).c_str(),
                    TableKind(d), d.sectorSize != 512 ? ("\t" + std::to_string(d.sectorSize) + "-byte sectors").c_str() : "");
        // An array lists its members on indented lines; a member gets one line that points back to
        // its array. A drive with no RAID facts falls through both branches.
        if (d.raid && d.raid->isArray) {
            std::printf("  md array %s (%s): %s\n", SafeText(d.raid->name).c_str(), d.raid->uuid.c_str(),
                        d.raid->state.c_str());
            for (const auto& m : d.raid->members) std::printf("  %s\n", SafeText(m).c_str());
        } else if (d.raid) {
            // The strings built inside the call live until printf returns, so their c_str()
            // pointers are valid here; they must not be kept in a variable beyond this statement.
            std::printf("  %s of md array %s (%s, %s), metadata %s, data from sector %llu; %s\n", d.raid->role.c_str(),
                        SafeText(d.raid->name).c_str(), d.raid->summary.c_str(), d.raid->uuid.c_str(),
                        d.raid->superblock.c_str(), (unsigned long long)d.raid->dataOffset,
                        d.raid->readAsArray ? ("read as " + d.raid->arrayDrive).c_str() : "read as itself: the array cannot be read");
        }
        // Goes to standard error so that the tab-separated list on standard output stays free of
        // messages. The JSON form carries the same text in its tableProblem key.
        if (!d.tableProblem.empty())
            std::fprintf(stderr, "%s (%s): %s\n", DriveLabel(d).c_str(), SafeText(d.devicePath).c_str(),
                         d.tableProblem.c_str());
        // The two leading spaces mark these lines as belonging to the drive above. The columns are
        // name, first sector, sector count and type.
        for (int p = 0; p < d.partitionCount; ++p) {
            const PartitionEntry& e = d.partitions[size_t(p)];
            std::printf("  %s\t%llu\t%llu\t%s\n", e.name.c_str(), (unsigned long long)e.startSector,
                        (unsigned long long)e.sectorCount, PartitionTypeText(e));
        }
    }
    return opened.anyFailed ? kExitFailure : kExitOk;
}

}  // namespace corvanta::cli
