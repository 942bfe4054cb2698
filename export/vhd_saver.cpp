#include "export/vhd_saver.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "export/output_file.h"
#include "export/source_guard.h"
#include "export/vhd_export.h"
#include "scan/volume_images.h"
#include "storage/drive_access.h"
#include "storage/drive_list.h"
#include "disks/volume_kinds.h"
#include "vhd/vhd_format.h"
#include "vhd/vhd_writer.h"

namespace corvanta {

namespace {
struct Source {
    std::unique_ptr<Drive> drive;
    std::vector<VolumeImage> volumes;
    std::string error;
};
// "; its journal NAME is on the drive" when the resize's journal lies beside the image.
std::string JournalText(const std::vector<VolumeImage>& volumes, const VolumeImage* volume) {
    if (!volume) return {};
    for (bool isFile : {false, true}) {
        std::string name = ResizeJournalName(volume->name, isFile);
        if (!name.empty() && VolumeNamed(volumes, *volume, name))
            return "; its journal " + name + " is on the drive and holds what the resize changed";
    }
    return {};
}

}  // namespace

VhdSaverOutcome RunVhdSaverJob(const VhdSaverJob& job, const std::function<void(const std::string&)>& say,
                               const std::function<void(uint64_t done, uint64_t total)>& progress) {
    const auto& lines = job.lines;
    std::map<uint32_t, Source> sources;
    auto source = [&](uint32_t n) -> Source& {
        auto [it, added] = sources.try_emplace(n);
        if (added) {
            it->second.drive = OpenDrive(n, &it->second.error);
            if (it->second.drive) it->second.volumes = FindVolumeImages(it->second.drive.get());
        }
        return it->second;
    };

    // Every line's image first: a line's parent is found among the lines that follow.
    std::vector<std::optional<VhdLocation>> images(lines.size());
    std::vector<std::string> warnings(lines.size());
    std::vector<const VolumeImage*> volumesOf(lines.size(), nullptr);
    // Every drive of the map is being recovered, not only the ones these lines read.
    const std::vector<std::string> drivePaths = SourceDrivePaths();
    for (size_t i = 0; i < lines.size(); ++i) {
        Source& s = source(lines[i].driveNumber);
        if (!s.drive) continue;
        if (lines[i].raw) {
            // A raw disk is its volume's or file's bytes, as far as the line's extent says.
            const VolumeImage* volume = VolumeAt(s.volumes, lines[i].firstSector);
            if (!volume) continue;
            volumesOf[i] = volume;
            warnings[i] = volume->warning;
            uint64_t bytes = volume->bytes;
            if (lines[i].extent != 0) bytes = std::min(bytes, lines[i].extent * 512);
            images[i] = MakeRawLocation(volume->map, bytes);
            continue;
        }
        volumesOf[i] = VolumeAt(s.volumes, lines[i].firstSector);
        VhdLocation image;
        if (LoadVhdImage(s.drive.get(), ImageAt(s.volumes, lines[i].firstSector, lines[i].extent, &warnings[i]), image,
                         true, true)
                .outcome == VhdLoad::kLoaded)
            images[i] = std::move(image);
    }
    auto parentLine = [&](size_t i) -> int {
        const VhdLocation& child = *images[i];
        const bool rawParent = HasRawParent(child);
        for (size_t j = i + 1; j < lines.size(); ++j) {
            if (!images[j]) continue;
            if (rawParent ? images[j]->raw && volumesOf[j] && volumesOf[j]->name == child.header.parentName
                          : !images[j]->raw && images[j]->footer.uniqueId == child.header.parentUniqueId)
                return int(j);
        }
        return -1;
    };
    // A differencing image whose parent is a raw disk is saved as a VHD of the merged
    // disk: other tools do not take a raw disk for a parent.
    auto mergedVhd = [&](size_t i) {
        if (lines[i].imageFlag || images[i]->raw || !HasRawParent(*images[i])) return false;
        int parent = parentLine(i);
        return parent >= 0;
    };
    auto chainFrom = [&](size_t i) {
        VhdChain chain;
        chain.images.push_back(*images[i]);
        int at = int(i);
        for (size_t step = 0; step < lines.size(); ++step) {
            const VhdLocation& last = chain.images.back();
            if (last.raw || last.footer.diskType != kDiskTypeDifferencing) break;
            at = parentLine(size_t(at));
            if (at < 0) break;
            chain.images.push_back(*images[size_t(at)]);
        }
        return chain;
    };
    auto sourceBytes = [&](size_t i) {
        return lines[i].imageFlag || images[i]->raw || mergedVhd(i) ? images[i]->footer.currentSize
                                                                     : VhdFileSourceBytes(*images[i]);
    };

    uint64_t total = 0, before = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (images[i]) total += sourceBytes(i);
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
        Source& s = source(line.driveNumber);
        std::string problem;
        if (!s.drive)
            problem = "cannot open drive " + std::to_string(line.driveNumber) + ": " + s.error;
        else if (std::string why = CheckOutputAgainstSources(line.outputPath, drivePaths); !why.empty())
            problem = "refusing to write " + line.outputPath + ": " + why;
        else if (!images[i] && line.raw)
            problem = "no single volume or file begins at sector " + std::to_string(line.firstSector) + " of drive " +
                      std::to_string(line.driveNumber) + "; " + line.outputPath + " not written";
        else if (!images[i])
            problem = "no dynamic or differencing VHD at sector " + std::to_string(line.firstSector) + " of drive " +
                      std::to_string(line.driveNumber) + "; " + line.outputPath + " not written";
        if (!problem.empty()) {
            say(problem);
            outcome.failed = true;
            continue;
        }
        CopyReport report;
        const VhdLocation& image = *images[i];
        if (line.imageFlag) {
            report = WriteRawImage(s.drive.get(), chainFrom(i), line.outputPath, onBytes);
        } else if (image.raw) {
            // A raw disk saved as a VHD: a new image, with an id of its own.
            report = WriteMergedVhd(s.drive.get(), chainFrom(i), RandomGuid(), line.outputPath, onBytes);
        } else if (mergedVhd(i)) {
            say(line.fileName + ": its parent " + image.header.parentName +
                " is a raw disk, which other tools do not read as a parent: written as one dynamic VHD of the merged "
                "disk, with the image's own id");
            report = WriteMergedVhd(s.drive.get(), chainFrom(i), image.footer.uniqueId, line.outputPath, onBytes);
        } else {
            int parent = image.footer.diskType == kDiskTypeDifferencing ? parentLine(i) : -1;
            report = WriteVhdFile(s.drive.get(), image, parent >= 0 ? lines[size_t(parent)].fileName : "",
                                  line.outputPath, onBytes);
        }
        before += sourceBytes(i);
        if (!image.raw && IsPoisoned(image.footer)) {
            say(line.fileName + ": an offline resize or coalesce of this VHD was interrupted (its footers carry \"" +
                kPoisonCookie + "\"); it was read through its current structures, which may be mid-change" +
                JournalText(s.volumes, volumesOf[i]));
            outcome.incomplete = true;
        }
        if (line.imageFlag && report.parentMissing) {
            say(line.fileName + ": parent not found: " + std::to_string(report.sectorsWithoutParent) +
                " sectors not held by this image written as zeros");
            outcome.incomplete = true;
        }
        if (!line.imageFlag && !image.raw && image.footer.diskType == kDiskTypeDifferencing && parentLine(i) < 0) {
            say(line.fileName + ": written, but its parent was not found, so the parent's file is missing beside it");
            outcome.incomplete = true;
        }
        for (const UncertainBlock& u : report.uncertainBlocks)
            say(line.fileName + ": block " + std::to_string(u.block) + " of the image at drive sector " +
                std::to_string(u.imageSector) + ": its bitmap (drive sector " + std::to_string(u.bitmapSector) +
                ") cannot be read; its sectors were taken from the image where readable and not blank, else from "
                "the parent");
        if (!report.uncertainBlocks.empty()) outcome.incomplete = true;
        if (!warnings[i].empty()) {
            // Where the image lies came from an older metadata copy: it may be another's now.
            say(line.fileName + ": written from where an older metadata copy places it: " + warnings[i]);
            outcome.incomplete = true;
        }
        if (!report.complete) {
            say(report.error + "; " + IncompleteText(line.outputPath, report));
            outcome.failed = true;
        } else {
            ++outcome.filesWritten;
        }
        for (uint64_t sector : report.unreadableSectors) all.Unreadable(sector);
        all.unreadableCount += report.unreadableCount - report.unreadableSectors.size();
    }
    outcome.unreadableCount = all.unreadableCount;
    outcome.unreadableList = all.ListText();
    return outcome;
}

}  // namespace corvanta
