/*
 * Names the disks from the host's own database and, when that gives none, from a dump of it kept
 * on a backup disk. The fallback goes through the LVM and EXT repositories, picks the disks likely
 * to be backup disks, and collects their dumps together with the open file systems they are read
 * through. The dumps are then tried newest first, whichever repository they come from, until one
 * can be read; that one is applied to the whole table. A dump that fails leaves a warning and the
 * next is tried.
 */
#include "files/pool_backup_names.h"

#include <algorithm>
#include <ctime>
#include <regex>

#include "files/file_system_kinds.h"
#include "files/guest_source.h"
#include "names/host_database.h"

namespace corvanta {

namespace {

// The backup disk is made 500 MiB; larger disks are left unread, so that finding it
// costs a few reads of small disks and never the block tables of large ones.
constexpr uint64_t kMaxBackupDiskBytes = 4ull << 30;
const char* kBackupLabel = "Pool Metadata Backup";
// Looked for in the root folder; a disk without it yields no dumps, whatever its label.
const char* kBackupMarker = ".ctxs-metadata-backup";

// A dump that was found but not read yet. It shares ownership of the file system and the source,
// so both outlive DumpsOn; the source's log later tells whether reading the dump met bad sectors.
struct Dump {
    std::shared_ptr<GuestFileSystem> fs;
    std::shared_ptr<GuestSource> source;
    std::string name;   // "<pool uuid>.db" or "<pool uuid>.db.N"
    std::string where;  // for messages
    int64_t modified = 0;
    uint64_t size = 0;
};

// Empty when gmtime_r cannot express the time; 0 gives "1970-01-01 00:00:00 UTC".
std::string UtcText(int64_t seconds) {
    const time_t t = time_t(seconds);
    struct tm tm {};
    char text[32] = "";
    if (gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// The disks of a repository worth opening for dumps: the ones the host labels as its
// backup when any is labelled so, else a few small ones, those nearest the size the
// host makes it first; never every disk of a large repository.
std::vector<int> BackupCandidates(const StorageRepositoryInfo& repository) {
    constexpr size_t kMostCandidates = 8;
    // 500 MiB is 1,024,000 sectors of 512 bytes.
    constexpr uint64_t kMadeSectors = (500ull << 20) / 512;
    std::vector<int> labelled, small;
    for (int i = 0; i < repository.vhds.Count(); ++i) {
        const VhdInfo& vhd = *repository.vhds.Get(i);
        if (vhd.format == DiskFormat::kQcow2) continue;
        // A labelled disk counts at any size; the limit of 4 GiB, 8,388,608 sectors, holds for the
        // unlabelled ones alone.
        if (vhd.names.label == kBackupLabel) labelled.push_back(i);
        else if (vhd.sectorCount <= kMaxBackupDiskBytes / 512) small.push_back(i);
    }
    if (!labelled.empty()) return labelled;
    // The counts are unsigned, so the smaller is taken from the larger. A disk of 1 GiB (2,097,152
    // sectors) is 1,073,152 away and one of 100 MiB (204,800 sectors) 819,200, so the latter sorts
    // first.
    auto distance = [&](int i) {
        const uint64_t s = repository.vhds.Get(i)->sectorCount;
        return s > kMadeSectors ? s - kMadeSectors : kMadeSectors - s;
    };
    std::stable_sort(small.begin(), small.end(), [&](int a, int b) { return distance(a) < distance(b); });
    if (small.size() > kMostCandidates) small.resize(kMostCandidates);
    return small;
}

// The dumps on one disk, when it is a backup disk.
void DumpsOn(const HardDriveInfo& drive, int repository, int disk, const std::shared_ptr<DiskImages::Sources>& sources,
             std::vector<Dump>& dumps) {
    const VhdInfo& vhd = *drive.repositories[size_t(repository)].vhds.Get(disk);
    NodeRef ref;
    ref.drive = int32_t(drive.driveNumber);
    ref.repository = repository;
    ref.vhd = disk;
    auto source = std::make_shared<GuestSource>(OpenGuestSource(drive, kNodeVhd, ref, sources));
    if (!source->drive) return;
    uint8_t magic[2] {};
    // The ext superblock starts at byte 1024 and has its magic 0xEF53, low byte first, at offset
    // 56, hence 1080. Disks without it drop out before a file system is opened on them.
    if (source->drive->ReadAt(1080, magic).bytes != 2 || magic[0] != 0x53 || magic[1] != 0xEF) return;
    std::string why;
    std::shared_ptr<GuestFileSystem> fs = OpenExtFileSystem(source->drive, why);
    GuestEntry marker;
    if (!fs || !fs->Stat(std::string("/") + kBackupMarker, false, marker, why)) return;
    std::vector<GuestEntry> entries;
    if (!fs->List("/", false, entries, why)) return;
    // The whole name must match, so one ending in ".db.12" passes and one ending in ".db.tmp" does
    // not. Static, so that the pattern is built once and not for each disk.
    static const std::regex kDump("[0-9a-fA-F-]{36}\\.db(\\.[0-9]{1,4})?");
    const std::string where = vhd.name + " of " + drive.repositories[size_t(repository)].name + ", " + drive.name;
    for (const GuestEntry& e : entries)
        if (e.type == EntryType::kFile && std::regex_match(e.name, kDump))
            dumps.push_back({fs, source, e.name, where, e.modified, e.size});
}

// The dump read piece by piece into the database reader.
bool ReadDump(const Dump& dump, HostDatabase& db, std::string& problem) {
    if (dump.size > kMaxHostDatabaseBytes) {
        problem = "it is larger than 256 MiB";
        return false;
    }
    std::string error;
    auto file = dump.fs->Open("/" + dump.name, "", false, error);
    if (!file) {
        problem = error;
        return false;
    }
    // Unreadable sectors come back as zeros and look like data; only a rise of the log's count
    // gives them away. The log is shared by the disk's dumps, so what was logged earlier must not
    // count against this one.
    const size_t unreadableBefore = dump.source->log->Count();
    HostDatabaseReader reader;
    std::vector<uint8_t> piece(1u << 20);
    bool reading = true;
    for (uint64_t done = 0; done < dump.size && reading;) {
        const size_t got = file->ReadAt(done, std::span(piece.data(), size_t(std::min<uint64_t>(piece.size(), dump.size - done))));
        // The loop also ends when the reader takes no more. Whether what it got is enough is
        // decided by Finish, through `db.problem`.
        if (got == 0) break;
        reading = reader.Feed(std::string_view(reinterpret_cast<const char*>(piece.data()), got));
        done += got;
    }
    // Tested before Finish, so a dump whose reading raised the count leaves `db` untouched.
    if (dump.source->log->Count() > unreadableBefore) {
        problem = "some of its sectors cannot be read";
        return false;
    }
    db = reader.Finish();
    problem = db.problem;
    return problem.empty();
}

}  // namespace

NameReport AttachHostNamesOrBackup(StorageTable& table) {
    // This report is carried on, so warnings of the first attempt stand before those added below.
    NameReport report = AttachHostNames(table);
    if (!report.databaseSource.empty()) return report;
    std::vector<Dump> dumps;
    // Each drive's volumes found once for all the disks looked at.
    auto sources = std::make_shared<DiskImages::Sources>();
    bool anyNamed = false;
    // Both bounds are needed: a count above the table's capacity must not lead past its slots.
    for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d) {
        const HardDriveInfo& drive = table[d];
        for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r) {
            const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
            if (repository.type != kRepositoryLvm && repository.type != kRepositoryExt) continue;
            anyNamed = true;
            for (int i : BackupCandidates(repository)) DumpsOn(drive, r, i, sources, dumps);
        }
    }
    if (!anyNamed) return report;
    // Stable, so dumps of the same time keep the order in which they were found.
    std::stable_sort(dumps.begin(), dumps.end(), [](const Dump& a, const Dump& b) { return a.modified > b.modified; });
    for (const Dump& dump : dumps) {
        const std::string what = "the pool metadata backup " + dump.name + " on " + dump.where;
        HostDatabase db;
        std::string problem;
        if (!ReadDump(dump, db, problem)) {
            report.warnings.push_back(what + " gives no names: " + problem);
            continue;
        }
        for (const std::string& note : db.notes) report.warnings.push_back(what + ": " + note);
        ApplyHostDatabase(table, db);
        const std::string date = UtcText(dump.modified);
        // The database was applied to the whole table, so the date goes to each LVM and EXT
        // repository, not just the one that held the dump.
        for (int d = 0; d < table.driveCount && d < table.Capacity(); ++d)
            for (int r = 0; r < table[d].repositoryCount && r < kRepositorySlots; ++r) {
                StorageRepositoryInfo& repository = table[d].repositories[size_t(r)];
                if (repository.type == kRepositoryLvm || repository.type == kRepositoryExt)
                    repository.names.backupDate = date;
            }
        report.databaseSource = what;
        return report;
    }
    return report;
}

}  // namespace corvanta
