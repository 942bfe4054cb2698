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
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {
struct Source {
    std::unique_ptr<Drive> drive;
    std::vector<VolumeImage> volumes;
    std::string error;
};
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
    // Every drive of the map is being recovered, not only the ones these lines read.
    const std::vector<std::string> drivePaths = SourceDrivePaths();
    for (size_t i = 0; i < lines.size(); ++i) {
        Source& s = source(lines[i].driveNumber);
        if (!s.drive) continue;
        VhdLocation image;
        if (LoadDynamicVhd(s.drive.get(), ImageAt(s.volumes, lines[i].firstSector, lines[i].extent, &warnings[i]), image))
            images[i] = std::move(image);
    }
    auto parentLine = [&](size_t i) -> int {
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (images[j] && images[j]->footer.uniqueId == images[i]->header.parentUniqueId) return int(j);
        return -1;
    };
    auto sourceBytes = [&](size_t i) {
        return lines[i].imageFlag ? images[i]->footer.currentSize : VhdFileSourceBytes(*images[i]);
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
        else if (!images[i])
            problem = "no dynamic or differencing VHD at sector " + std::to_string(line.firstSector) + " of drive " +
                      std::to_string(line.driveNumber) + "; " + line.outputPath + " not written";
        if (!problem.empty()) {
            say(problem);
            outcome.failed = true;
            continue;
        }
        CopyReport report;
        if (line.imageFlag) {
            VhdChain chain;
            chain.images.push_back(*images[i]);
            int at = int(i);
            for (size_t step = 0; step < lines.size(); ++step) {
                if (chain.images.back().footer.diskType != kDiskTypeDifferencing) break;
                at = parentLine(size_t(at));
                if (at < 0) break;
                chain.images.push_back(*images[size_t(at)]);
            }
            report = WriteRawImage(s.drive.get(), chain, line.outputPath, onBytes);
        } else {
            int parent = images[i]->footer.diskType == kDiskTypeDifferencing ? parentLine(i) : -1;
            report = WriteVhdFile(s.drive.get(), *images[i], parent >= 0 ? lines[size_t(parent)].fileName : "",
                                  line.outputPath, onBytes);
        }
        before += sourceBytes(i);
        if (line.imageFlag && report.parentMissing) {
            say(line.fileName + ": parent not found: " + std::to_string(report.sectorsWithoutParent) +
                " sectors not held by this image written as zeros");
            outcome.incomplete = true;
        }
        if (!line.imageFlag && images[i]->footer.diskType == kDiskTypeDifferencing && parentLine(i) < 0) {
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
