#include "export/vhd_saver.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "export/output_file.h"
#include "access/disk_images.h"
#include "export/source_guard.h"
#include "export/vhd_export.h"
#include "scan/volume_images.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "disks/qcow2_header.h"
#include "disks/volume_kinds.h"
#include "storage/bytes.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

namespace corvanta {

namespace {

// A QCOW2 image copied as it lies, its backing image copied beside it by this job: the
// copy's backing-file field names the file beside it (qemu reads a bare name from the
// image's own folder), so that the copy opens; the source is never written.
std::vector<OutputPatch> BackingBeside(Drive* drive, const VhdLocation& image, const std::vector<VhdSaverLine>& lines,
                                       size_t i, const std::function<void(const std::string&)>& say) {
    if (!image.raw) return {};
    const Qcow2Header header = ReadQcow2Header(drive, image.map, image.footer.currentSize);
    if (!header.valid || header.backingFile.empty() || header.backingFileOffset == 0) return {};
    // The line that copies it beside: in the same folder, under a name carrying its uuid.
    const std::string uuid = UuidOfParentName(header.backingFile);
    const std::string& out = lines[i].outputPath;
    const std::string folder = out.substr(0, out.rfind('/') + 1);
    std::string base;
    for (size_t j = 0; j < lines.size() && !uuid.empty(); ++j) {
        const std::string& path = lines[j].outputPath;
        const std::string name = path.substr(path.rfind('/') + 1);
        if (j != i && path.substr(0, path.rfind('/') + 1) == folder && UuidOfLocation(name) == uuid) base = name;
    }
    if (base.empty() || base.size() > header.backingFileSize || base == header.backingFile) return {};
    OutputPatch name{header.backingFileOffset, std::vector<uint8_t>(header.backingFileSize, 0)};
    std::copy(base.begin(), base.end(), name.bytes.begin());
    OutputPatch size{16, std::vector<uint8_t>(4, 0)};
    WriteBe(size.bytes, 0, 4, base.size());
    say(lines[i].fileName + ": its backing file is named " + base + " in the copy (the copy of " + header.backingFile +
        " written beside it), so that the copy opens where it is; the source is unchanged");
    return {name, size};
}

// Why a deleted disk's image sector reads as zeros: the later version that gave it to
// another volume, as its record says.
CopyReport::OutsideReason OverwrittenReason(const VolumeImage* volume) {
    if (!volume || !volume->deleted || volume->deleted->overwrittenSpans.empty()) return nullptr;
    const std::vector<OverwrittenSpan> spans = volume->deleted->overwrittenSpans;
    return [spans](uint64_t imageSector) -> std::string {
        for (const OverwrittenSpan& s : spans)
            if (imageSector >= s.firstSector && imageSector <= s.lastSector)
                return s.otherGroup ? "overwritten by the repository made over it (metadata version " +
                                          std::to_string(s.sinceSeqno) + ", " + s.byVolume + ")"
                                    : "overwritten since metadata version " + std::to_string(s.sinceSeqno) + " by " + s.byVolume;
        return {};
    };
}

}  // namespace

std::vector<ImagePlace> PlacesOfJob(const VhdSaverJob& job) {
    std::vector<ImagePlace> places;
    for (const VhdSaverLine& line : job.lines) {
        ImagePlace place;
        place.drive = line.driveNumber;
        place.firstSector = line.firstSector;
        place.extent = line.extent;
        place.kind = line.raw             ? ImageKind::kRaw
                     : line.qcow2        ? ImageKind::kQcow2
                     : line.differencing ? ImageKind::kDifferencing
                                         : ImageKind::kDynamic;
        places.push_back(place);
    }
    // Deleted disks by their identity; a variable that cannot be read finds none of
    // them rather than another disk at their place.
    if (const char* text = std::getenv(kDeletedLinesVariable); text && !ApplyDeletedLines(text, places))
        for (ImagePlace& place : places) place.volumeId = "unreadable-" + std::string(kDeletedLinesVariable);
    return places;
}

VhdSaverOutcome RunVhdSaverJob(const VhdSaverJob& job, const std::function<void(const std::string&)>& say,
                               const std::function<void(uint64_t done, uint64_t total)>& progress) {
    const auto& lines = job.lines;
    // Every line's image first: a line's parent is found among the lines that follow.
    DiskImages found(PlacesOfJob(job));
    // Every drive of the map is being recovered, not only the ones these lines read.
    const std::vector<std::string> drivePaths = SourceDrivePaths();
    // A differencing image whose parent is a raw disk is saved as a VHD of the merged
    // disk: other tools do not take a raw disk for a parent.
    auto mergedVhd = [&](size_t i) {
        if (lines[i].imageFlag || found.Image(i)->raw || !HasRawParent(*found.Image(i))) return false;
        return found.ParentLine(i) >= 0;
    };
    auto sourceBytes = [&](size_t i) {
        return lines[i].imageFlag || found.Image(i)->raw || mergedVhd(i) ? found.Image(i)->footer.currentSize
                                                                     : VhdFileSourceBytes(*found.Image(i));
    };

    uint64_t total = 0, before = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (found.Image(i)) total += sourceBytes(i);
    auto onBytes = [&](uint64_t done) {
        if (progress) progress(before + done, total);
    };

    VhdSaverOutcome outcome;
    CopyReport all;
    std::set<std::string> written;
    for (size_t i = 0; i < lines.size(); ++i) {
        const VhdSaverLine& line = lines[i];
        if (!written.insert(line.outputPath).second) continue;  // a parent listed again
        ++outcome.filesWanted;
        if (OutputStopSignal()) {
            // Stopped: what is left is not started.
            outcome.failed = true;
            continue;
        }
        Drive* drive = found.DriveOf(i);
        std::string problem;
        if (!drive)
            problem = found.Problem(i);
        else if (std::string why = CheckOutputAgainstSources(line.outputPath, drivePaths); !why.empty())
            problem = "refusing to write " + line.outputPath + ": " + why;
        else if (!found.Image(i))
            problem = found.Problem(i) + "; " + line.outputPath + " not written";
        if (!problem.empty()) {
            say(problem);
            outcome.failed = true;
            continue;
        }
        CopyReport report;
        const VhdLocation& image = *found.Image(i);
        if (line.imageFlag) {
            const std::vector<OutputPatch> patches = BackingBeside(drive, image, lines, i, say);
            report = WriteRawImage(drive, found.ChainFrom(i), line.outputPath, onBytes, patches);
        } else if (image.raw) {
            // A raw disk saved as a VHD: a new image, with an id of its own.
            report = WriteMergedVhd(drive, found.ChainFrom(i), RandomGuid(), line.outputPath, onBytes);
        } else if (mergedVhd(i)) {
            say(line.fileName + ": its parent " + image.header.parentName +
                " is a raw disk, which other tools do not read as a parent: written as one dynamic VHD of the merged "
                "disk, with the image's own id");
            report = WriteMergedVhd(drive, found.ChainFrom(i), image.footer.uniqueId, line.outputPath, onBytes);
        } else {
            int parent = image.footer.diskType == kDiskTypeDifferencing ? found.ParentLine(i) : -1;
            report = WriteVhdFile(drive, image, parent >= 0 ? lines[size_t(parent)].fileName : "",
                                  line.outputPath, onBytes);
        }
        before += sourceBytes(i);
        if (!found.MissingBacking(i).empty()) {
            say(line.fileName + ": its backing image " + found.MissingBacking(i) +
                ": the sectors it would give could not be read");
            outcome.incomplete = true;
        }
        if (!image.raw && IsPoisoned(image.footer)) {
            say(line.fileName + ": an offline resize or coalesce of this VHD was interrupted (its footers carry \"" +
                kPoisonCookie + "\"); it was read through its current structures, which may be mid-change" +
                found.JournalText(i));
            outcome.incomplete = true;
        }
        if (line.imageFlag && report.parentMissing) {
            say(line.fileName + ": parent not found: " + std::to_string(report.sectorsWithoutParent) +
                " sectors not held by this image written as zeros");
            outcome.incomplete = true;
        }
        if (!line.imageFlag && !image.raw && image.footer.diskType == kDiskTypeDifferencing && found.ParentLine(i) < 0) {
            say(line.fileName + ": written, but its parent was not found, so the parent's file is missing beside it");
            outcome.incomplete = true;
        }
        for (const UncertainBlock& u : report.uncertainBlocks)
            say(line.fileName + ": " + UncertainBlockText(u) +
                "; its sectors were taken from the image where readable and not blank, else from the parent");
        if (!report.uncertainBlocks.empty()) outcome.incomplete = true;
        if (report.outsideCount) {
            const std::string zeros = line.fileName + ": " + report.OutsideText(OverwrittenReason(found.VolumeOf(i)));
            say(zeros);
            outcome.zeros += (outcome.zeros.empty() ? "" : "; ") + zeros;
            outcome.incomplete = true;
        }
        if (!found.Warning(i).empty()) {
            // Where the image lies came from an older metadata copy: it may be another's now.
            say(line.fileName + ": written from where an older metadata copy places it: " + found.Warning(i));
            outcome.incomplete = true;
        }
        if (!report.complete) {
            say(report.error + "; " + IncompleteText(line.outputPath, report));
            outcome.failed = true;
        } else {
            ++outcome.filesWritten;
        }
        all.AddUnreadable(report);
    }
    outcome.unreadableCount = all.unreadableCount;
    outcome.unreadableList = all.ListText();
    return outcome;
}

}  // namespace corvanta
