#pragma once
// A finished scan in words, the same for every front end: what was found, and each
// part of the drive that could not be read.

#include <string>
#include <vector>

#include "scan/scan_jobs.h"
#include "storage/records.h"

namespace corvanta {

struct ScanOutcome {
    bool cancelled = false;     // the results were discarded
    bool failed = false;        // the drive could not be scanned at all
    bool stoppedEarly = false;  // a full scan stopped at an unreadable sector; what it found is usable
    bool lessThanHeld = false;  // ranges or images that could not be read
    std::string summary;        // "2 storage repositories found", "3 VHDs found", or why nothing was
    std::vector<std::string> problems;  // one line each, naming the drive
    // What was found but needs care (a repository read from an older metadata
    // copy); it does not make the scan fail.
    std::vector<std::string> warnings;
};

// `fullScan` tells which scan the job ran.
ScanOutcome DescribeScanOutcome(const HardDriveInfo& drive, const ScanJobResult& job, bool fullScan);

}  // namespace corvanta
