// corvanta-cli files and copy: a guest's files, read without a mount, a loop device
// or root: a folder listed, or files copied out.

#include <cstdio>
#include <ctime>
#include <set>
#include <sys/stat.h>

#include <json/value.h>

#include "cli/context.h"
#include "cli/tree_output.h"
#include "console/progress.h"
#include "export/export_plan.h"
#include "export/source_guard.h"
#include "files/guest_copy.h"
#include "files/guest_file_system.h"
#include "access/disk_address.h"
#include "files/guest_source.h"
#include "storage/drive_list.h"
#include "storage/format_size.h"
#include "storage/md_arrays.h"
#include "storage/safe_text.h"
#include "tree/node_resolution.h"

namespace corvanta::cli {

namespace {

// What opening a guest's file system yields, for both commands. The exit starts as failure, so an
// early return needs to set it only for another status. Members are destroyed in reverse order:
// the file system goes before the source whose drive it was opened on, so keep fs declared after
// source.
struct OpenedFiles {
    int exit = kExitFailure;
    ScannedDrive scanned;
    GuestSource source;
    std::unique_ptr<GuestFileSystem> fs;
    std::string path = "/";
};

// A partition (or disk) that is a physical volume of the guest's own LVM: the nodes
// of its volumes, which hold the file systems.
std::string GuestVolumesText(const HardDriveInfo& drive, NodeKind kind, const NodeRef& ref, const std::string& nodeText) {
    // An empty text means there is no hint to add; the caller appends the result to its message
    // without a test.
    if (kind != kNodePartition && kind != kNodeVhd) return {};
    const VhdInfo* vhd = drive.repositories[size_t(ref.repository)].vhds.Get(ref.vhd);
    if (!vhd) return {};
    // Volumes are kept in the partition that is the physical volume, or in the disk's own list
    // when the whole disk is one.
    const std::vector<GuestVolumeInfo>& volumes =
        kind == kNodePartition ? vhd->partitions[size_t(ref.partition)].volumes : vhd->diskVolumes;
    if (volumes.empty()) return {};
    std::string text = "; it holds the guest's LVM volumes, whose file systems are read by their nodes:";
    // For node 0/1/2/0 with volumes root and swap in group vg this appends " 0/1/2/0/0 (vg/root),
    // 0/1/2/0/1 (vg/swap)", node texts that can be typed back as they stand.
    for (size_t l = 0; l < volumes.size(); ++l)
        text += std::string(l ? "," : "") + " " + nodeText + "/" + std::to_string(l) + " (" + volumes[l].group + "/" +
                volumes[l].name + ")";
    return text;
}

// The file system of the source just opened; each failure said (with `hint` after
// a file system that cannot be read). Sets the exit to ok when both are there.
void OpenFileSystem(OpenedFiles& opened, const std::string& hint) {
    // A source that could not be opened has no drive and brings its own error, so it is reported
    // before a file system is looked for. The exit stays at failure on both early returns.
    if (!opened.source.drive) {
        PrintError(opened.source.error);
        return;
    }
    std::string why;
    opened.fs = OpenGuestFileSystem(opened.source.drive, why);
    if (!opened.fs) {
        PrintError(opened.source.name + ": " + why + hint);
        return;
    }
    // The one place where the exit becomes ok, so a caller that sees ok can rely on fs being
    // there.
    opened.exit = kExitOk;
}

// A disk given by its address: read alone, with the identity and unique-id checks of
// every read of a drive, and no scan.
OpenedFiles OpenFilesOfDisk(const FilesOptions& request) {
    OpenedFiles opened;
    // With --disk the target is only a path, and its colon is optional: ":/etc" and "/etc" both
    // give "/etc", while an empty target or ":" alone gives the root.
    opened.path = request.target.empty() || request.target == ":" ? "/" : request.target;
    if (opened.path[0] == ':') opened.path.erase(0, 1);
    std::string error;
    auto address = ParseAddressText(request.disk, error);
    if (!address) {
        PrintError("--disk: " + error);
        opened.exit = kExitUsage;
        return opened;
    }
    // The scanned member keeps its defaults on this route, so callers must not ask it for a table
    // or a drive when --disk was given.
    opened.source = OpenGuestSourceAt(*address, "the disk", request.partition, request.volume);
    // No hint here: the volumes' node texts come from a scan's results, and there are none.
    OpenFileSystem(opened, "");
    return opened;
}

// Turns the command line's target into an open file system: split node and path, scan the drive,
// resolve the node, open its source. Each step that fails prints its own message, so the callers
// just return the exit.
OpenedFiles OpenFiles(const FilesOptions& request) {
    if (!request.disk.empty()) return OpenFilesOfDisk(request);
    const std::string& target = request.target;
    // A copy, because the mode may be changed below while the request stays const.
    ScanOptions scan = request.scan;
    OpenedFiles opened;
    // The first colon splits the target, so "0/1/2/0:/a:b" gives the node 0/1/2/0 and the path
    // "/a:b". Without a colon the whole text is the node and the path stays "/".
    const size_t colon = target.find(':');
    const std::string nodeText = target.substr(0, colon);
    if (colon != std::string::npos) opened.path = target.substr(colon + 1);
    if (opened.path.empty()) opened.path = "/";
    std::vector<int> node;
    // Three indices name a disk, four a partition and five a guest volume. Fewer would name a
    // drive or repository, which holds no guest files of its own.
    if (!ParseNodeIndices(nodeText, node) || node.size() < 3 || node.size() > 5) {
        PrintError("NODE must be D/R/V, D/R/V/P or D/R/V/P/L (and :PATH), not \"" + nodeText + "\"");
        opened.exit = kExitUsage;
        return opened;
    }
    // Repositories and their disks are known only after a scan, so a request without one gets the
    // quick scan.
    if (scan.mode == ScanMode::kNone) scan.mode = ScanMode::kQuick;
    opened.scanned = OpenAndScan(node[0], scan);
    if (opened.scanned.exit != kExitOk) {
        opened.exit = opened.scanned.exit;
        return opened;
    }
    // The first index was used to choose the drive to open; the lookup below needs that drive's
    // position in the opened table instead.
    node[0] = opened.scanned.position;
    NodeKind kind = kNodeNone;
    NodeRef ref;
    NodeResolution resolved = NodeOfIndices(opened.scanned.table(), node, kind, ref);
    if (!resolved.ok) {
        PrintError("node " + nodeText + " names nothing: " + resolved.why);
        return opened;
    }
    // A disk with partitions is refused and the user is told to name one. A disk without them goes
    // on, since a file system may fill it from its first sector.
    if (kind == kNodeVhd) {
        const VhdInfo& vhd = *opened.scanned.drive().repositories[size_t(ref.repository)].vhds.Get(ref.vhd);
        if (vhd.partitionCount > 0) {
            PrintError(vhd.name + " holds partitions: name one (" + nodeText + "/P)");
            return opened;
        }
    }
    opened.source = OpenGuestSource(opened.scanned.drive(), kind, ref);
    // The hint is worked out beforehand but printed only if the file system cannot be read, which
    // is what happens on a partition that is an LVM physical volume.
    OpenFileSystem(opened, GuestVolumesText(opened.scanned.drive(), kind, ref, nodeText));
    return opened;
}

// Times are shown in UTC, so the output does not depend on the time zone of the machine that runs
// it. An unknown time, or one gmtime_r cannot convert, gives "-".
std::string TimeText(int64_t seconds) {
    if (seconds == kUnknownTime) return "-";
    time_t t = time_t(seconds);
    struct tm utc {};
    if (!gmtime_r(&t, &utc)) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return text;
}

const char* TypeText(EntryType type) {
    // There is no default case, so a compiler can warn when a new entry type is not handled; such
    // a value would print as "other".
    switch (type) {
        case EntryType::kFile: return "file";
        case EntryType::kFolder: return "folder";
        case EntryType::kLink: return "link";
        case EntryType::kOther: break;
    }
    return "other";
}

// What the file system is, on standard error: the listing on standard output stays a listing.
void SayFileSystem(const OpenedFiles& opened, const GuestFileSystemInfo& info) {
    // The byte counts are divided by 512 because SizeString takes sectors: 1048576 bytes are
    // passed as 2048.
    std::string text = opened.source.name + ": " + info.type + (info.label.empty() ? "" : " \"" + info.label + "\"") +
                       ", " + SizeString(info.bytes / 512);
    if (info.freeKnown) text += ", " + SizeString(info.freeBytes / 512) + " free";
    std::fprintf(stderr, "corvanta-cli: %s\n", SafeText(text).c_str());
    if (!info.timeNote.empty()) std::fprintf(stderr, "corvanta-cli: %s\n", info.timeNote.c_str());
}

Json::Value EntryJson(const GuestEntry& e) {
    Json::Value j(Json::objectValue);
    j["name"] = ValidUtf8(e.name);
    j["type"] = TypeText(e.type);
    j["size"] = Json::UInt64(e.size);
    if (e.modified != kUnknownTime) {
        std::string iso = TimeText(e.modified);
        iso[10] = 'T';
        j["modified"] = iso + "Z";
    }
    // As with the drives' JSON, deleted, problem, linkTarget and streams appear only where they
    // apply.
    if (e.deleted) j["deleted"] = true;
    if (!e.problem.empty()) j["problem"] = ValidUtf8(e.problem);
    if (e.type == EntryType::kLink) j["linkTarget"] = ValidUtf8(e.linkTarget);
    if (!e.streams.empty()) {
        Json::Value streams(Json::arrayValue);
        for (const std::string& s : e.streams) streams.append(ValidUtf8(s));
        j["streams"] = streams;
    }
    return j;
}

}  // namespace

// Lists a folder, or shows the single entry when the path names something else. Both output forms
// are filled from the same entries.
int RunFiles(const GlobalOptions& options, const FilesOptions& request) {
    OpenedFiles opened = OpenFiles(request);
    if (opened.exit != kExitOk) return opened.exit;
    const GuestFileSystemInfo info = opened.fs->Info();
    // A warning only: the listing goes on, and the request for deleted entries is still passed
    // down.
    if (request.deleted && !info.deletedSupported)
        std::fprintf(stderr, "corvanta-cli: %s keeps no deleted entries that can be listed\n", info.type.c_str());
    GuestEntry entry;
    std::string error;
    // Asked first because the entry's type decides whether there is a folder to list.
    if (!opened.fs->Stat(opened.path, request.deleted, entry, error)) {
        PrintError(error);
        return kExitFailure;
    }
    std::vector<GuestEntry> entries;
    if (entry.type == EntryType::kFolder) {
        if (!opened.fs->List(opened.path, request.deleted, entries, error)) {
            PrintError(error);
            return kExitFailure;
        }
    } else {
        // A file or link becomes a list of one, so the output code below needs no case of its own
        // for it.
        entries.push_back(entry);
    }
    if (options.json) {
        // The facts that the text form sends to standard error are part of the document here, so
        // that one parse gives both.
        Json::Value out(Json::objectValue);
        Json::Value fs(Json::objectValue);
        fs["type"] = info.type;
        fs["label"] = ValidUtf8(info.label);
        fs["bytes"] = Json::UInt64(info.bytes);
        if (info.freeKnown) fs["freeBytes"] = Json::UInt64(info.freeBytes);
        if (!info.timeNote.empty()) fs["timeNote"] = info.timeNote;
        out["fileSystem"] = fs;
        out["source"] = ValidUtf8(opened.source.name);
        out["path"] = ValidUtf8(opened.path);
        Json::Value list(Json::arrayValue);
        for (const GuestEntry& e : entries) list.append(EntryJson(e));
        out["entries"] = list;
        std::string text = JsonText(out);
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        SayFileSystem(opened, info);
        for (const GuestEntry& e : entries) {
            // The link target and stream names are joined to the name before SafeText runs, so
            // text from the guest passes through it as a whole.
            std::string name = e.name;
            if (e.type == EntryType::kLink) name += " -> " + e.linkTarget;
            for (const std::string& s : e.streams) name += " [stream " + s + "]";
            std::printf("%s\t%llu\t%s\t%s%s\n", TypeText(e.type), (unsigned long long)e.size, TimeText(e.modified).c_str(),
                        SafeText(name).c_str(), e.deleted ? "\tdeleted" : "");
        }
    }
    // Even a listing printed in full ends in failure when the scan got less than the drive holds,
    // since entries may then be incomplete.
    return opened.scanned.status.lessThanHeld ? kExitFailure : kExitOk;  // no scan: false
}

namespace {

// The drives a copy by disk address must not write onto: every drive given with
// --drive; else the drives the disk reads (its images' drives and an array's members)
// and those the front end published (the drives on which its scans found a
// repository), and every folder of disk files. A drive only listed takes outputs: it
// is often the rescue disk.
std::vector<size_t> SourcesOfDisk(const std::string& addressText) {
    // Drives are handled as indices into this list of paths. The set drops duplicates, as when two
    // images lie on one drive, and gives the result in ascending order.
    const std::vector<std::string> paths = CurrentDrivePaths();
    std::set<size_t> sources;
    // When the user named the drives, all of them count as sources, and the narrower search below
    // is skipped.
    if (DriveMapGiven()) {
        for (size_t d = 0; d < paths.size(); ++d) sources.insert(d);
    } else {
        std::string error;
        // An address that does not parse adds nothing here; the copy has already parsed the same
        // text while opening the disk.
        if (auto address = ParseAddressText(addressText, error))
            for (const ImagePlace& p : address->images) sources.insert(p.drive);
        if (auto published = PublishedSourceDrives()) sources.insert(published->begin(), published->end());
        std::vector<MdArrayFacts> arrays;
        // Runs over a copy, so members added to the set inside the loop are not themselves
        // visited.
        for (size_t d : std::vector<size_t>(sources.begin(), sources.end())) {
            // An index from the address or the published list may lie beyond the current paths, so
            // it is checked before it is used.
            if (d >= paths.size() || !IsMdArrayPath(paths[d])) continue;
            // The search for arrays is put off until a source turns out to be one, and its result
            // is kept for the sources after it.
            if (arrays.empty()) arrays = FindMdArrays(paths);
            for (const MdArrayFacts& a : arrays)
                if (MdArrayPath(a.uuid) == paths[d])
                    for (const MdMemberFacts& m : a.members) sources.insert(m.drive);
        }
        // A folder of disk files is a source wherever it lies.
        struct stat st {};
        for (size_t d = 0; d < paths.size(); ++d)
            if (!paths[d].empty() && ::stat(paths[d].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) sources.insert(d);
    }
    return std::vector<size_t>(sources.begin(), sources.end());
}

}  // namespace

// Checks the request and the destination, opens the guest's file system, registers the source
// drives, and only then copies and reports. The sources must be published before the destination
// is checked against them.
int RunCopy(const GlobalOptions&, const FilesOptions& request) {
    // A bare node is refused, so copying a whole guest has to be asked for with "/". With --disk
    // the target holds no node and needs no colon.
    if (request.target.find(':') == std::string::npos && request.disk.empty()) {
        PrintError("copy needs NODE:PATH, the path in the guest (/ for everything)");
        return kExitUsage;
    }
    struct stat st {};
    // Looked at before the scan, so that a mistyped folder does not cost the wait. The folder is
    // not created here.
    if (::stat(request.to.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        PrintError("--to takes a folder that exists: " + request.to);
        return kExitFailure;
    }
    OpenedFiles opened = OpenFiles(request);
    if (opened.exit != kExitOk) return opened.exit;
    // Never onto a drive being recovered: a copy's sources are an export's.
    if (request.disk.empty())
        PublishSourceDrives(ExportSourceDrives(opened.scanned.table(), opened.scanned.drive().driveNumber));
    else
        PublishSourceDrives(SourcesOfDisk(request.disk));
    // Asked of a name inside the folder, said of the folder.
    const std::string probe = request.to + "/x";
    // The check is made for a file name, and its message may begin with the made-up one. For the
    // folder /mnt/out a message starting with "/mnt/out/x" is changed to start with "/mnt/out".
    if (std::string why = CheckOutputAgainstSources(probe, SourceDrivePaths()); !why.empty()) {
        if (why.rfind(probe, 0) == 0) why.replace(0, probe.size(), request.to);
        PrintError("refusing to write into " + request.to + ": " + why);
        return kExitFailure;
    }
    const GuestFileSystemInfo info = opened.fs->Info();
    SayFileSystem(opened, info);
    console::ProgressPrinter progress("copy", 0);
    GuestCopyRequest copy;
    copy.path = opened.path;
    copy.folder = request.to;
    copy.deleted = request.deleted;
    copy.force = request.force;
    GuestEntry top;
    std::string error;
    // Stays 0 for a folder, whose total size is not known in advance; 0 means that no percentage
    // is shown.
    uint64_t total = 0;
    // A failed Stat is not reported here: it merely leaves the progress without a total, and the
    // copy below deals with the path itself.
    if (opened.fs->Stat(opened.path, request.deleted, top, error) && top.type == EntryType::kFile) total = top.size;
    // The test for 0 also guards the division. With a total of 600, a call with 150 bytes gives
    // 150 * 100 / 600 = 25 percent.
    copy.progress = [&](uint64_t bytes) {
        if (total) progress.Update(int(bytes * 100 / total));
    };
    GuestCopyOutcome outcome = CopyGuestFiles(*opened.fs, opened.source, copy);
    // Ends the progress display before the report, which goes to standard error.
    progress.Finish();
    // The lines can hold names from the guest, so each passes through SafeText before it reaches
    // the terminal.
    auto say = [](const std::string& line) { std::fprintf(stderr, "corvanta-cli: %s\n", SafeText(line).c_str()); };
    for (const std::string& line : outcome.renamed) say("renamed (the name cannot be written here): " + line);
    for (const std::string& line : outcome.deleted) say(line);
    for (const std::string& line : outcome.notKept) say("not kept: " + line);
    for (const std::string& line : outcome.unreadable) say(line);
    for (const std::string& line : outcome.leftOut) say("left out: " + line);
    for (const std::string& line : outcome.failed) say("failed: " + line);
    // Chooses the word by the number: 1 gives "1 file", 0 and 2 give "0 files" and "2 files".
    auto count = [](uint64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    say("copied " + count(outcome.files, "file", "files") + ", " + count(outcome.folders, "folder", "folders") + ", " +
        count(outcome.links, "link", "links") + " (" + count(outcome.bytes, "byte", "bytes") + ") into " + request.to +
        (outcome.leftOut.empty() ? "" : "; " + std::to_string(outcome.leftOut.size()) + " left out"));
    const int status = outcome.ExitStatus();
    // The copy's own status wins when it is not ok. An ok turns into failure if the scan read less
    // than the drive holds, because the copied files may then lack something.
    return status == kExitOk && opened.scanned.status.lessThanHeld ? kExitFailure : status;
}

}  // namespace corvanta::cli
