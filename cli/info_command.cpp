// corvanta-cli info: the information page of one node.

#include <cstdio>

#include "cli/context.h"
#include "cli/page_output.h"
#include "cli/tree_output.h"
#include "pages/information_pages.h"
#include "pages/local_drives.h"

namespace corvanta::cli {

namespace {


int Print(const GlobalOptions& options, const Page& page) {
    std::string out = options.json ? JsonText(PageJson(page)) : PageText(page);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return kExitOk;
}

int PrintNode(const GlobalOptions& options, StorageTable& table, const std::vector<int>& node,
              const std::string& nodeText) {
    auto nothing = [&](const std::string& why) {
        PrintError("node " + nodeText + " names nothing: " + why);
        return kExitFailure;
    };
    const HardDriveInfo& drive = table[node[0]];
    NodeRef ref;
    ref.drive = node[0];
    if (node.size() == 1) return Print(options, FillStoragePage(table, ref));
    ref.repository = node[1];
    if (ref.repository >= drive.repositoryCount)
        return nothing(drive.name + " has " + std::to_string(drive.repositoryCount) + " storage repositories");
    if (node.size() == 2) return Print(options, FillRepositoryPage(table, ref));
    const StorageRepositoryInfo& repository = drive.repositories[size_t(ref.repository)];
    ref.vhd = node[2];
    if (ref.vhd >= repository.vhds.Count())
        return nothing(repository.name + " holds " + std::to_string(repository.vhds.Count()) + " VHDs");
    if (node.size() == 3) return Print(options, FillVhdPage(table, ref));
    const VhdInfo& vhd = *repository.vhds.Get(ref.vhd);
    ref.partition = node[3];
    if (ref.partition >= vhd.partitionCount)
        return nothing(vhd.name + " holds " + std::to_string(vhd.partitionCount) + " partitions");
    return Print(options, FillPartitionPage(table, ref));
}

}  // namespace

int RunInfo(const GlobalOptions& options, const std::string& nodeText, ScanOptions scan) {
    // Local drives: "local/N", N counted among the mounted file systems.
    if (nodeText.rfind("local/", 0) == 0) {
        std::vector<int> index;
        if (!ParseNodeIndices(nodeText.substr(6), index) || index.size() != 1) {
            PrintError("NODE must be local/N, D, D/R, D/R/V or D/R/V/P, not \"" + nodeText + "\"");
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
    if (!ParseNodeIndices(nodeText, node) || node.empty() || node.size() > 4) {
        PrintError("NODE must be local/N, D, D/R, D/R/V or D/R/V/P, not \"" + nodeText + "\"");
        return kExitUsage;
    }
    OpenedDrives opened = OpenAllDrives();
    StorageTable& table = *opened.table;
    if (node[0] >= table.driveCount) {
        PrintError("there is no drive " + std::to_string(node[0]) + " (" + std::to_string(table.driveCount) + " opened)");
        return kExitFailure;
    }
    HardDriveInfo& drive = table[node[0]];
    if (node.size() > 1 && scan.mode == ScanMode::kNone) scan.mode = ScanMode::kQuick;
    ScanStatus scanned;
    if (scan.mode != ScanMode::kNone) {
        if (int rc = CheckPartitionOption(table, {node[0]}, scan); rc != kExitOk) return rc;
        scanned = ScanDrive(drive, scan);
        // A full scan that stopped early still shows the images it found.
        if (scanned.exit != kExitOk) return scanned.exit;
    }
    int rc = PrintNode(options, table, node, nodeText);
    // Parts of the drive could not be read: the page may lack what they hold.
    return rc == kExitOk && scanned.lessThanHeld ? kExitFailure : rc;
}

}  // namespace corvanta::cli
