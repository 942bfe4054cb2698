// corvanta-cli info: the information page of one node.

#include <cstdio>

#include "cli/context.h"
#include "cli/page_output.h"
#include "cli/tree_output.h"
#include "pages/information_pages.h"
#include "pages/local_drives.h"
#include "files/guest_file_system.h"
#include "files/guest_source.h"
#include "storage/format_size.h"
#include "tree/node_resolution.h"

namespace corvanta::cli {

namespace {


int Print(const GlobalOptions& options, const Page& page) {
    std::string out = options.json ? JsonText(PageJson(page)) : PageText(page);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
}

// node[0] is already the drive's table position.
int PrintNode(const GlobalOptions& options, StorageTable& table, const std::vector<int>& node,
              const std::string& nodeText) {
    NodeKind kind = kNodeNone;
    NodeRef ref;
    NodeResolution resolved = NodeOfIndices(table, node, kind, ref);
    if (!resolved.ok) {
        PrintError("node " + nodeText + " names nothing: " + resolved.why);
        return kExitFailure;
    }
    Page page = *ShowNodeInformation(table, {}, ref, kind);
    // A partition, a guest volume or a disk without partitions: its file system too.
    const VhdInfo* vhd = kind >= kNodeVhd ? table[ref.drive].repositories[size_t(ref.repository)].vhds.Get(ref.vhd) : nullptr;
    if (vhd && (kind != kNodeVhd || (vhd->partitionCount == 0 && ReadsInside(*vhd)))) {
        GuestSource source = OpenGuestSource(table[ref.drive], kind, ref);
        std::string why = source.error;
        std::unique_ptr<GuestFileSystem> fs = source.drive ? OpenGuestFileSystem(source.drive, why) : nullptr;
        PageGroup& group = page.groups.emplace_back();
        group.name = "File System";
        if (fs) {
            GuestFileSystemInfo info = fs->Info();
            group.Row("Type", info.type, "The file system's kind; corvanta-cli files lists it");
            if (!info.label.empty()) group.WholeRow("Label", info.label, "The file system's own name");
            group.Row("Size", SizeString(info.bytes / 512), "Size of the file system", std::nullopt, info.bytes / 512);
            if (info.freeKnown)
                group.Row("Free Space", SizeString(info.freeBytes / 512), "Space the file system has not allocated",
                          std::nullopt, info.freeBytes / 512);
        } else {
            group.WholeRow("Type", "none read: " + why, "Why no file system is shown");
        }
    }
    return Print(options, page);
}

}  // namespace

int RunInfo(const GlobalOptions& options, const std::string& nodeText, ScanOptions scan) {
    // Local drives: "local/N", N counted among the mounted file systems.
    if (nodeText.rfind("local/", 0) == 0) {
        std::vector<int> index;
        if (!ParseNodeIndices(nodeText.substr(6), index) || index.size() != 1) {
            PrintError("NODE must be local/N, D, D/R, D/R/V, D/R/V/P or D/R/V/P/L, not \"" + nodeText + "\"");
            return kExitUsage;
        }
        auto locals = ListLocalDrives();
        if (size_t(index[0]) >= locals.size()) {
            PrintError("there is no local drive " + std::to_string(index[0]) + " (" + std::to_string(locals.size()) +
                       " mounted)");
            return kExitFailure;
        }
        return Print(options, FillLocalDrivePage(locals[size_t(index[0])]));
    }
    std::vector<int> node;
    if (!ParseNodeIndices(nodeText, node) || node.empty() || node.size() > 5) {
        PrintError("NODE must be local/N, D, D/R, D/R/V, D/R/V/P or D/R/V/P/L, not \"" + nodeText + "\"");
        return kExitUsage;
    }
    OpenedDrives opened = OpenAllDrives();
    StorageTable& table = *opened.table;
    // The address names the drive by its number; the records are reached by position.
    node[0] = PositionOfDrive(table, node[0]);
    if (node[0] < 0) return kExitFailure;
    HardDriveInfo& drive = table[node[0]];
    if (node.size() > 1 && scan.mode == ScanMode::kNone) scan.mode = ScanMode::kQuick;
    ScanStatus scanned;
    if (scan.mode != ScanMode::kNone) {
        if (int rc = CheckPartitionOption(table, {node[0]}, scan); rc != kExitOk) return rc;
        scanned = ScanDrive(drive, scan);
        // A full scan that stopped early still shows the images it found.
        if (scanned.exit != kExitOk) return scanned.exit;
        AttachNames(table);
    }
    int rc = PrintNode(options, table, node, nodeText);
    // Parts of the drive could not be read: the page may lack what they hold.
    return rc == kExitOk && scanned.lessThanHeld ? kExitFailure : rc;
}

}  // namespace corvanta::cli
