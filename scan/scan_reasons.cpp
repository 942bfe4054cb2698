/*
 * Builds the one-line text for a scan reason, picking the wording by its kind. Which fields of the
 * reason are read depends on that kind, so whoever fills one in must set the fields its case uses.
 * The drive is not named here.
 */
#include "scan/scan_reasons.h"

namespace corvanta {

std::string DescribeScanReason(const ScanReason& r) {
    // UINT64_MAX as last sector marks a range with no known end, so it is put in words instead of
    // printed as a number.
    const std::string range = "sectors " + std::to_string(r.firstSector) + " to " +
                              (r.lastSector == UINT64_MAX ? std::string("the drive's end") : std::to_string(r.lastSector));
    switch (r.kind) {
    case ScanReason::Kind::kUnreadableRange:
        // A detail names a structure whose loss hides every repository; without one, only this
        // range is affected.
        if (!r.detail.empty())
            return "the " + r.detail + ": sector " + std::to_string(r.sector) +
                   " cannot be read, so no repository on the drive can be found";
        return range + ": sector " + std::to_string(r.sector) +
               " cannot be read, so a repository there cannot be found";
    case ScanReason::Kind::kPartitionTable:
        return r.detail + ", so no repository on the drive can be found";
    case ScanReason::Kind::kReaderError:
        return range + ": its LVM metadata cannot be read: " + r.detail;
    case ScanReason::Kind::kFileSystem:
        // Sector 0 means no read failed, so the parenthesis is dropped.
        return range + ": an EXT repository whose VHD files cannot be listed: " + r.detail +
               (r.sector ? " (drive sector " + std::to_string(r.sector) + ")" : std::string());
    case ScanReason::Kind::kUnreadableFile:
        return r.repository + ", file " + r.volume + ": " + r.detail +
               (r.sector ? " (drive sector " + std::to_string(r.sector) + ")" : std::string()) +
               ", so the VHD is left out";
    case ScanReason::Kind::kUnreadableFooterCopy:
        return r.repository + ", volume " + r.volume + ": the VHD's footer copy (sector " + std::to_string(r.sector) +
               ") cannot be read; the VHD is read through its footer at its end";
    case ScanReason::Kind::kUnrescuedArea:
        return "sectors " + std::to_string(r.firstSector) + " to " + std::to_string(r.lastSector) +
               " were not rescued (the drive's rescue map): an image lying there is not found";
    case ScanReason::Kind::kUnreadableImage:
        return r.repository + ", volume " + r.volume + ": the VHD's " + r.detail + " (sector " +
               std::to_string(r.sector) + ") cannot be read, so the VHD is left out";
    }
    // Every kind returns above; this serves only a value outside the enum.
    return range;
}

}  // namespace corvanta
