// corvanta-cli tree: scan the chosen drives, then print the storage tree.

#include <cstdio>

#include "cli/context.h"
#include "cli/tree_output.h"
#include "pages/local_drives.h"
#include "tree/storage_tree.h"

namespace corvanta::cli {

int RunTree(const GlobalOptions& options, const ScanOptions& scan, std::vector<int> drives, bool localDrives, bool refs) {
    OpenedDrives opened = OpenAllDrives();
    StorageTable& table = *opened.table;
    if (drives.empty())
        for (int i = 0; i < table.driveCount; ++i) drives.push_back(i);
    else
        for (int& d : drives)  // drive numbers, as the labels show them, to table positions
            if ((d = PositionOfDrive(table, d)) < 0) return kExitFailure;
    if (scan.mode != ScanMode::kNone)
        if (int rc = CheckPartitionOption(table, drives, scan); rc != kExitOk) return rc;

    int status = opened.anyFailed ? kExitFailure : kExitOk;
    for (int d : drives) {
        ScanStatus scanned = ScanDrive(table[d], scan);
        if (scanned.exit == kExitInterrupted) return scanned.exit;
        // The tree is printed all the same; what it shows is incomplete.
        if (scanned.exit != kExitOk || scanned.stoppedEarly || scanned.lessThanHeld) status = kExitFailure;
    }
    AttachNames(table);
    std::vector<LocalDriveFacts> locals;
    if (localDrives) locals = ListLocalDrives();
    StorageTree tree;
    tree.HideDeletedDisks(options.noDeleted);
    tree.BuildStorageTree(table, table.driveCount, localDrives ? &locals : nullptr);
    std::string out = options.json ? JsonText(TreeJson(tree, table)) : TreeText(tree, refs ? &table : nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

}  // namespace corvanta::cli
