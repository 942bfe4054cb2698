// quorrel: the VHD saver. Writes VHDs found on a drive as VHD files or raw images.
//
//   quorrel COUNT LINE...
//   LINE: VHDnnn.vhd|VHDnnn.img PATH dynamic|differencing DRIVE IMAGE-FLAG 1 FIRST-HIGH FIRST-LOW EXTENT
//
// Exit status: 0 everything written; 3 written, with unreadable sectors as zeros;
// 1 an output could not be written completely; 2 malformed arguments.

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "cli/progress.h"
#include "export/sibling_arguments.h"
#include "export/source_guard.h"
#include "export/vhd_export.h"
#include "scan/volume_images.h"
#include "storage/drive_access.h"
#include "vhd/vhd_format.h"

using namespace corvanta;

namespace {

struct Source {
    std::unique_ptr<Drive> drive;
    std::vector<VolumeImage> volumes;
    std::string error;
};

void Say(const std::string& text) { std::fprintf(stderr, "quorrel: %s\n", text.c_str()); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto job = ParseVhdSaverArguments(args, error);
    if (!job) {
        Say("malformed arguments: " + error);
        return 2;
    }
    const auto& lines = job->lines;

    std::map<uint32_t, Source> sources;
    auto source = [&](uint32_t n) -> Source& {
        auto [it, added] = sources.try_emplace(n);
        if (added) {
            it->second.drive = OpenDrive(n, &it->second.error);
            if (it->second.drive) it->second.volumes = FindVolumeImages(it->second.drive.get());
        }
        return it->second;
    };

    // Load every line's image first: parents are found among the lines that follow.
    std::vector<std::optional<VhdLocation>> images(lines.size());
    std::vector<std::string> drivePaths;
    for (const auto& line : lines) drivePaths.push_back(DrivePath(line.driveNumber));
    bool failed = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        Source& s = source(lines[i].driveNumber);
        if (!s.drive) continue;
        VhdLocation image;
        if (LoadDynamicVhd(s.drive.get(), ImageAt(s.volumes, lines[i].firstSector, lines[i].extent), image))
            images[i] = std::move(image);
    }
    auto parentLine = [&](size_t i) -> int {
        for (size_t j = i + 1; j < lines.size(); ++j)
            if (images[j] && images[j]->footer.uniqueId == images[i]->header.parentUniqueId) return int(j);
        return -1;
    };

    uint64_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (images[i]) total += lines[i].imageFlag ? images[i]->footer.currentSize : VhdFileSourceBytes(*images[i]);
    cli::ProgressPrinter progress("quorrel", total);
    uint64_t before = 0;
    auto onBytes = [&](uint64_t done) { progress.Update(total ? int((before + done) * 100 / total) : 100); };

    CopyReport all;
    std::set<std::string> written;
    size_t files = 0, wanted = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const VhdSaverLine& line = lines[i];
        if (!written.insert(line.outputPath).second) continue;  // a parent listed again
        ++wanted;
        Source& s = source(line.driveNumber);
        if (!s.drive) {
            Say("cannot open drive " + std::to_string(line.driveNumber) + ": " + s.error);
            failed = true;
            continue;
        }
        if (std::string why = CheckOutputAgainstSources(line.outputPath, drivePaths); !why.empty()) {
            Say("refusing to write " + line.outputPath + ": " + why);
            failed = true;
            continue;
        }
        if (!images[i]) {
            Say("no dynamic or differencing VHD at sector " + std::to_string(line.firstSector) + " of drive " +
                std::to_string(line.driveNumber) + "; " + line.outputPath + " not written");
            failed = true;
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
            before += images[i]->footer.currentSize;
        } else {
            int parent = images[i]->footer.diskType == kDiskTypeDifferencing ? parentLine(i) : -1;
            report = WriteVhdFile(s.drive.get(), *images[i], parent >= 0 ? lines[size_t(parent)].fileName : "",
                                  line.outputPath, onBytes);
            before += VhdFileSourceBytes(*images[i]);
        }
        if (!report.complete) {
            Say(report.error + "; " + line.outputPath + " is incomplete");
            failed = true;
        } else {
            ++files;
        }
        for (uint64_t sector : report.unreadableSectors) all.Unreadable(sector);
        all.unreadableCount += report.unreadableCount - report.unreadableSectors.size();
    }
    progress.Finish();
    std::string summary = "wrote " + std::to_string(files) + " of " + std::to_string(wanted) + " files";
    if (all.unreadableCount)
        summary += "; " + std::to_string(all.unreadableCount) + " unreadable sectors written as zeros (drive sectors " +
                   all.ListText() + ")";
    Say(summary);
    if (failed) return 1;
    return all.unreadableCount ? 3 : 0;
}
