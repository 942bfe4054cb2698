#include "access/disk_locator.h"

#include "export/command_lines.h"
#include "export/sibling_process.h"

namespace corvanta {

DiskLocator LocateDisk(const HardDriveInfo& drive, int r, int v) {
    DiskLocator locator;
    if (r < 0 || r >= drive.repositoryCount || r >= kRepositorySlots) {
        locator.error = "no repository " + std::to_string(r);
        return locator;
    }
    const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
    const VhdInfo* vhd = repository.vhds.Get(v);
    if (!vhd) {
        locator.error = repository.name + " holds " + std::to_string(repository.vhds.Count()) + " disks";
        return locator;
    }
    // The output path of these lines is never written: "/-" only fills its place.
    CommandLine line = vhd->format == DiskFormat::kQcow2 ? BuildVolumeCopyCommandLine(drive, repository, v, "/-")
                                                         : BuildVhdSaverCommandLine(drive, repository, v, v, 1, "/-");
    if (!line.ok) {
        locator.error = line.error;
        return locator;
    }
    // Past "Quorrel.exe 1 ".
    size_t at = line.text.find(' ', line.text.find(' ') + 1);
    locator.text = at == std::string::npos ? std::string() : line.text.substr(at + 1);
    locator.ok = !locator.text.empty();
    if (!locator.ok) locator.error = "the disk has no saver line";
    return locator;
}

std::optional<VhdSaverJob> ParseLocator(const std::string& text, std::string& error) {
    return ParseVhdSaverArguments(SplitAtSpaces("1 " + text), error);
}

}  // namespace corvanta
