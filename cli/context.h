#pragma once
// What every command of corvanta-cli shares: global options, opened drives, scans.

#include <memory>
#include <string>
#include <vector>

#include "storage/records.h"

namespace corvanta::cli {

enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitUnreadable = 3, kExitInterrupted = 130 };

struct GlobalOptions {
    std::vector<std::string> drives;
    bool trace = false;
    bool json = false;
    bool noDeleted = false;  // deleted disks left out of the tree (their numbers kept)
};

enum class ScanMode { kNone, kQuick, kFull };

struct ScanOptions {
    ScanMode mode = ScanMode::kNone;
    int partition = -1;  // entry of the drive's own partition list, or −1
};

// Opens every drive of the map (or of the machine) into a table of 50 records.
// Drives that fail to open are reported on standard error; `anyFailed` tells.
struct OpenedDrives {
    std::unique_ptr<StorageTable> table = std::make_unique<StorageTable>(kDefaultMaxOpenedStorages);
    bool anyFailed = false;
};
OpenedDrives OpenAllDrives();

// "0/1/2" into its indices; false unless every piece is a plain number.
bool ParseNodeIndices(const std::string& text, std::vector<int>& indices);

// One-line error on standard error, prefixed with the program name.
void PrintError(const std::string& message);

// Table position of drive number D (as "Hard Drive DD" and `drives` show it), or −1
// after saying there is no such drive.
int PositionOfDrive(const StorageTable& table, int driveNumber);

// How a scan went, for the command that asked for it.
struct ScanStatus {
    int exit = kExitOk;          // kExitInterrupted, or kExitFailure when nothing could be scanned
    bool stoppedEarly = false;   // a full scan stopped at an unreadable sector; what it found is usable
    bool lessThanHeld = false;   // ranges or images that could not be read (each reported)
};

// Scans the drive as asked; prints progress, and on standard error every range or
// image that could not be read and the sector a full scan stopped at.
ScanStatus ScanDrive(HardDriveInfo& drive, const ScanOptions& scan);

// Drive D of the opened drives, its --partition checked and scanned as asked (all of
// it said on standard error). `exit` is kExitOk when there is a scanned drive.
struct ScannedDrive {
    OpenedDrives opened;
    int position = -1;  // in the table
    ScanStatus status;
    int exit = kExitOk;
    HardDriveInfo& drive() { return (*opened.table)[position]; }
    StorageTable& table() { return *opened.table; }
};
ScannedDrive OpenAndScan(int driveNumber, const ScanOptions& scan);

// Puts the host's names (metadata volumes, management database) on the scanned
// records; what gives no names is a warning on standard error, never a failure.
void AttachNames(StorageTable& table);

// Checks --partition against the drives (table positions): exactly one drive, a
// table, in range.
int CheckPartitionOption(const StorageTable& table, const std::vector<int>& drives, const ScanOptions& scan);

struct ExportOptions {
    std::string what;  // vhd, img, all or partition
    std::string node;  // D/R or D/R/V
    std::string to;    // output folder, or the target file of a partition
    bool force = false;
    bool deleted = false;  // export all: the deleted disks too
    ScanOptions scan{ScanMode::kQuick, -1};
};

struct MountOptions {
    std::string node;    // D, D/R or D/R/V
    std::string folder;  // an empty folder
    bool zeros = false;
    bool allowRoot = false;
    ScanOptions scan{ScanMode::kQuick, -1};
};

struct ServeOptions {
    std::string node;  // D/R/V or D/R/V/P
    std::string socketPath;
    int port = 0;
    std::string bind = "127.0.0.1";
    bool zeros = false;
    ScanOptions scan{ScanMode::kQuick, -1};
};

int RunDrives(const GlobalOptions& options);
int RunServe(const GlobalOptions& options, const ServeOptions& request);
int RunConvert(const GlobalOptions& options, const ExportOptions& request);
int RunMount(const GlobalOptions& options, const MountOptions& request);

// files NODE[:PATH] and copy NODE:PATH --to FOLDER: a guest file system's folder, or
// its files copied out.
struct FilesOptions {
    std::string target;   // NODE[:PATH]
    std::string to;       // copy: the folder on this machine
    bool deleted = false;
    bool force = false;
    ScanOptions scan;
    std::string disk;     // the disk's address text: read alone, without a scan
    int partition = -1;   // with disk: its partition
    int volume = -1;      // with disk: a guest volume
};
int RunFiles(const GlobalOptions& options, const FilesOptions& request);
// rescue-plan [NODE…] --to DOMAIN: a ddrescue domain mapfile of what the nodes need.
struct RescuePlanOptions {
    std::vector<std::string> nodes;  // D/R/V[/P][:PATH] or a disk's uuid[:PATH]
    std::string to;
    uint64_t size = 0;               // without an image: the drive's bytes
    bool force = false;
    ScanOptions scan;
};
int RunRescuePlan(const GlobalOptions& options, const RescuePlanOptions& request);
// damage [NODE]: what a drive's unrescued sectors touch (its rescue map given with --map).
int RunDamage(const GlobalOptions& options, const std::string& node, ScanOptions scan);
int RunCopy(const GlobalOptions& options, const FilesOptions& request);
int RunInfo(const GlobalOptions& options, const std::string& node, ScanOptions scan);
int RunDemo(const std::string& path);
int RunExport(const GlobalOptions& options, const ExportOptions& request);
int RunTree(const GlobalOptions& options, const ScanOptions& scan, std::vector<int> drives, bool localDrives,
            bool refs);

}  // namespace corvanta::cli
