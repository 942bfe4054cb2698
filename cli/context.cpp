/*
 * Opens the drives into one table, finds a drive in it by number, checks the partition asked for,
 * and runs a scan whose outcome becomes messages and an exit code. OpenAndScan chains these steps
 * and returns early when the drive or its partition is refused. OpenAllDrives refills the list of
 * open errors, which PositionOfDrive reads later to say why a drive is absent, so it has to run
 * first. While a scan runs, its runner is published to the SIGINT handler, so Ctrl-C cancels the
 * scan and lets the command end in order.
 */
#include "cli/context.h"

#include <csignal>
#include <cstdio>
#include <map>

#include "console/progress.h"
#include "files/pool_backup_names.h"
#include "scan/scan_jobs.h"
#include "scan/scan_outcome.h"
#include "partitions/hard_drives.h"
#include "storage/drive_access.h"
#include "storage/safe_text.h"
#include "storage/text_split.h"
#include "tree/node_resolution.h"

namespace corvanta::cli {

// The six-digit limit keeps std::stoi in range: the largest piece is 999999. On failure `indices`
// may hold the pieces before the bad one, so "0/x" returns false and leaves {0}.
bool ParseNodeIndices(const std::string& text, std::vector<int>& indices) {
    indices.clear();
    for (const auto& piece : SplitOn(text, '/')) {
        if (piece.empty() || piece.size() > 6 || piece.find_first_not_of("0123456789") != std::string::npos)
            return false;
        indices.push_back(std::stoi(piece));
    }
    return true;
}

// Messages carry names read from disks: never a control character to the terminal.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "corvanta-cli: %s\n", SafeText(message).c_str());
}

namespace {
// Why each drive that failed to open did: the last line a front end shows must say it.
std::map<uint32_t, std::string> openErrors;
}  // namespace

// A negative number is never looked up in the table: cast to uint32_t, −1 would become 4294967295.
// The same test guards the lookup of the open error.
int PositionOfDrive(const StorageTable& table, int driveNumber) {
    int position = driveNumber < 0 ? -1 : DrivePosition(table, uint32_t(driveNumber));
    if (position >= 0) return position;
    if (auto it = openErrors.find(uint32_t(driveNumber)); driveNumber >= 0 && it != openErrors.end())
        PrintError("there is no drive " + std::to_string(driveNumber) + ": it cannot be opened: " + it->second);
    else
        PrintError("there is no drive " + std::to_string(driveNumber) + " (" + std::to_string(table.driveCount) +
                   " opened)");
    return position;
}

OpenedDrives OpenAllDrives() {
    OpenedDrives opened;
    std::vector<DriveOpenFailure> failures;
    opened.table->driveCount = EnumerateHardDrives(*opened.table, &failures);
    // Cleared first, so that the reasons kept are those of the latest enumeration alone.
    openErrors.clear();
    for (const auto& f : failures) {
        PrintError("cannot open drive " + std::to_string(f.driveNumber) + ": " + f.error);
        openErrors[f.driveNumber] = f.error;
    }
    opened.anyFailed = !failures.empty();
    return opened;
}

namespace {
// Points at the runner on ScanDrive's stack, and is null when no scan is running.
ScanRunner* activeRunner = nullptr;

extern "C" void OnInterrupt(int) {
    if (activeRunner) activeRunner->RequestCancel();
}
}  // namespace

// `drives` holds table positions, not drive numbers. More or fewer than one drive is a usage
// error; a drive without the partition is a failure. With 4 partitions, 0 to 3 pass and 4 is
// refused.
int CheckPartitionOption(const StorageTable& table, const std::vector<int>& drives, const ScanOptions& scan) {
    if (scan.partition < 0) return kExitOk;
    if (drives.size() != 1) {
        PrintError("--partition needs exactly one drive");
        return kExitUsage;
    }
    const HardDriveInfo& d = table[drives[0]];
    if (d.partitionCount <= 0) {
        PrintError("drive " + std::to_string(d.driveNumber) + " (" + d.devicePath + ") has no partition table" +
                   (d.tableProblem.empty() ? std::string() : ": " + d.tableProblem));
        return kExitFailure;
    }
    if (scan.partition >= d.partitionCount) {
        PrintError("drive " + std::to_string(d.driveNumber) + " has no partition " + std::to_string(scan.partition) +
                   " (it has " + std::to_string(d.partitionCount) + ")");
        return kExitFailure;
    }
    return kExitOk;
}

ScanStatus ScanDrive(HardDriveInfo& drive, const ScanOptions& scan) {
    ScanStatus status;
    if (scan.mode == ScanMode::kNone) return status;
    ScanRunner runner;
    // Set before the handler is installed, and cleared only after the old one is back, so the
    // handler cannot reach a runner that is gone.
    activeRunner = &runner;
    struct sigaction action {}, previous {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);

    // The second argument is the byte total, given for a full scan only. The limit is tested
    // before multiplying, and a count at or above it passes 0 instead of a product.
    console::ProgressPrinter progress(std::string(scan.mode == ScanMode::kFull ? "Full scan of " : "Quick scan of ") + drive.name,
                             scan.mode == ScanMode::kFull && drive.sectorCount < kSectorLimit ? drive.sectorCount * 512 : 0);
    auto onProgress = [&](int32_t p) { progress.Update(p); };
    ScanJobResult job = scan.mode == ScanMode::kFull ? RunFullScan(drive, scan.partition, runner, onProgress)
                                                     : RunQuickScan(drive, scan.partition, runner, onProgress);
    progress.Finish();

    sigaction(SIGINT, &previous, nullptr);
    activeRunner = nullptr;
    ScanOutcome outcome = DescribeScanOutcome(drive, job, scan.mode == ScanMode::kFull);
    // Returns before any problem or warning is printed, since the results they would describe are
    // discarded.
    if (outcome.cancelled) {
        PrintError("scan of " + drive.name + " interrupted; its results were discarded");
        status.exit = kExitInterrupted;
        return status;
    }
    // Compares addresses, not text, to find the last problem, so the loop must go by reference.
    // With three problems and an early stop, the third alone is printed as a warning.
    for (const std::string& problem : outcome.problems)
        PrintError(outcome.stoppedEarly && &problem == &outcome.problems.back() ? "warning: " + problem : problem);
    for (const std::string& warning : outcome.warnings) PrintError("warning: " + warning);
    status.lessThanHeld = outcome.lessThanHeld;
    status.stoppedEarly = outcome.stoppedEarly;
    // Only `failed` changes the exit code. An early stop or unread ranges leave kExitOk and are
    // told through the two flags above.
    if (outcome.failed) {
        PrintError(outcome.summary);
        status.exit = kExitFailure;
    }
    return status;
}

void AttachNames(StorageTable& table) {
    for (const std::string& warning : AttachHostNamesOrBackup(table).warnings) PrintError("warning: " + warning);
}

ScannedDrive OpenAndScan(int driveNumber, const ScanOptions& scan) {
    ScannedDrive scanned;
    // Failure is assumed until the scan has run, so the return for an unknown drive already
    // carries the right code.
    scanned.exit = kExitFailure;
    scanned.opened = OpenAllDrives();
    scanned.position = PositionOfDrive(scanned.table(), driveNumber);
    if (scanned.position < 0) return scanned;
    if (int rc = CheckPartitionOption(scanned.table(), {scanned.position}, scan); rc != kExitOk) {
        scanned.exit = rc;
        return scanned;
    }
    // What is read from a degraded array is rebuilt: every command that reads it says so.
    if (const auto& raid = scanned.drive().raid; raid && raid->isArray && raid->state != "complete")
        std::fprintf(stderr, "corvanta-cli: %s is the md array %s (%s), %s\n", scanned.drive().name.c_str(),
                     SafeText(raid->name).c_str(), raid->summary.c_str(), raid->state.c_str());
    // A full scan that stopped early still gives the images it found.
    scanned.status = ScanDrive(scanned.drive(), scan);
    scanned.exit = scanned.status.exit;
    return scanned;
}

}  // namespace corvanta::cli
