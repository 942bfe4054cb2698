// Prints the address of disk R/V of a drive, as the desktop program hands it to a
// listing (files --disk): disk_address DRIVE R V. For the benchmark scripts.
#include <cstdio>
#include <cstdlib>

#include "access/disk_address.h"
#include "partitions/hard_drives.h"
#include "scan/protocol.h"
#include "scan/scan_jobs.h"
#include "scan/scan_runner.h"
#include "storage/drive_list.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: disk_address DRIVE R V\n");
        return 2;
    }
    corvanta::ApplyDriveMap({argv[1]});
    corvanta::StorageTable table(2);
    table.driveCount = corvanta::EnumerateHardDrives(table);
    corvanta::ScanRunner runner;
    if (table.driveCount < 1 || corvanta::RunQuickScan(table[0], -1, runner, nullptr).result != 0) return 1;
    std::string error;
    auto address = corvanta::AddressOfDisk(table[0], std::atoi(argv[2]), std::atoi(argv[3]), error);
    if (!address) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", corvanta::AddressText(*address).c_str());
    return 0;
}
