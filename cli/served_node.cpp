/*
 * Turns a node's text into something that can be read in place: it parses the numbers, scans the
 * drive, finds the disk and optional partition, then opens the disk's images to check that they
 * can be read. A refusal returns early with exit set to a failure; doubts that do not prevent
 * reading are collected as warnings. RunServe prints nothing for a refusal, so a new check here
 * must print its reason before returning.
 */
#include "cli/served_node.h"

#include "access/disk_address.h"
#include "access/disk_images.h"
#include "access/disk_reader.h"
#include "export/command_lines.h"
#include "export/export_plan.h"
#include "storage/drive_list.h"
#include "vhd/vhd_format.h"

namespace corvanta::cli {

ServedNode LocateServedNode(const std::string& nodeText, const ScanOptions& scan, bool zeros) {
    ServedNode served;
    std::vector<int> node;
    if (!ParseNodeIndices(nodeText, node) || node.size() < 3 || node.size() > 4) {
        PrintError("NODE must be D/R/V or D/R/V/P, not \"" + nodeText + "\"");
        served.exit = kExitUsage;
        return served;
    }
    ScannedDrive found = OpenAndScan(node[0], scan);
    // Failure is set in advance, so each return below refuses until the last lines set kExitOk.
    served.exit = found.exit == kExitOk ? kExitFailure : found.exit;
    if (found.exit != kExitOk) return served;
    StorageTable& table = found.table();
    HardDriveInfo& drive = found.drive();
    const ScanStatus& scanned = found.status;
    PublishSourceDrives(ExportSourceDrives(table, drive.driveNumber));
    const int r = node[1], v = node[2];
    std::string error;
    auto address = AddressOfDisk(drive, r, v, error);
    if (!address) {
        PrintError("node " + nodeText + " names nothing: " + error);
        return served;
    }
    // There is no range check on r and v here: this relies on AddressOfDisk having found the disk.
    // The reference points into the scanned drive, so found must outlive it.
    const VhdInfo& vhd = *drive.repositories[size_t(r)].vhds.Get(v);
    if (!ReadsInside(vhd)) {
        PrintError(QcowExportAdvice(vhd));
        return served;
    }
    served.address = *address;
    // Pads to three digits: 3 gives VHD003, 1234 gives VHD1234. Without the min, a longer number
    // would wrap the unsigned subtraction into a huge count.
    served.fileStem = "VHD" + std::string(3 - std::min<size_t>(3, std::to_string(v).size()), '0') + std::to_string(v);
    served.name = vhd.name;
    if (node.size() == 4) {
        const int p = node[3];
        if (p < 0 || p >= vhd.partitionCount) {
            PrintError("node " + nodeText + " names nothing: " + vhd.name + " holds " +
                       std::to_string(vhd.partitionCount) + " partitions");
            return served;
        }
        const PartitionEntry& partition = vhd.partitions[size_t(p)];
        if (partition.sectorCount == 0) {
            PrintError(vhd.name + " " + partition.name + " holds no bytes: its entry lies past the end of the disk (" +
                       std::to_string(vhd.sectorCount) + " sectors), so there is nothing to read");
            return served;
        }
        // The start is counted from the beginning of the disk, not of the drive. Without a
        // partition number the window stays unset, and the whole disk is meant.
        served.window = PartitionWindow(partition.startInDisk, partition.sectorCount);
        served.fileStem += "-partition-" + std::string(3 - std::min<size_t>(3, std::to_string(p).size()), '0') +
                           std::to_string(p);
        served.name += " " + partition.name;
    }
    // What the plugin will find, checked here so that a refusal is said before anything starts.
    DiskImages images(served.address);
    if (std::string problem = images.Problem(0); !problem.empty()) {
        PrintError(vhd.name + ": " + problem);
        return served;
    }
    // Index 0 is the disk asked for, and the chain from it is what the reader follows to find a
    // missing parent.
    DiskReader reader(images.DriveOf(0), images.ChainFrom(0));
    served.parentMissing = reader.ParentMissing();
    // Without zeros a missing parent is a refusal; with it, the same finding becomes the first
    // warning below.
    if (served.parentMissing && !zeros) {
        PrintError(vhd.name + ": its parent is not on the drive; --zeros reads what it lacks as zeros");
        return served;
    }
    if (served.parentMissing) served.warnings.push_back(vhd.name + ": parent not found: what it lacks reads as zeros");
    if (!images.Warning(0).empty())
        served.warnings.push_back(vhd.name + ": read from where an older metadata copy places it: " + images.Warning(0));
    // The footer is looked at only for an image that is present and not raw.
    if (const VhdLocation* image = images.Image(0); image && !image->raw && IsPoisoned(image->footer))
        served.warnings.push_back(vhd.name + ": an offline resize or coalesce of it was interrupted; read through "
                                  "its current structures" + images.JournalText(0));
    // A scan that missed parts of the drive does not refuse the node; the caller gets the flag and
    // decides.
    served.lessThanHeld = scanned.lessThanHeld;
    served.exit = kExitOk;
    return served;
}

}  // namespace corvanta::cli
