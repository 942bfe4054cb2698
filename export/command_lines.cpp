#include "export/command_lines.h"

#include <algorithm>

#include <cctype>
#include <cstdio>

namespace corvanta {

namespace {

template <typename... Args>
std::string Format(const char* format, Args... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

}  // namespace

bool LooksLikeVhdFileName(const std::string& piece) {
    if (piece.size() < 10 || piece.compare(0, 3, "VHD") != 0) return false;
    size_t dot = piece.find('.', 3);
    if (dot == std::string::npos || dot < 6) return false;
    for (size_t i = 3; i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(piece[i]))) return false;
    std::string ext = piece.substr(dot + 1);
    return ext == "vhd" || ext == "img";
}


std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string CheckExportPath(const std::string& path) {
    if (path.empty()) return "the path is empty";
    if (path.find('\t') != std::string::npos || path.find('\n') != std::string::npos)
        return "the path holds a tab or a line feed";
    if (path.find("  ") != std::string::npos) return "the path holds two spaces in a row";
    if (path.front() == ' ' || path.back() == ' ') return "the path begins or ends with a space";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(' ', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        // Only whole space-separated pieces are ambiguous to the saver's reader.
        if (start > 0 || end < path.size()) {
            if (piece == "dynamic" || piece == "differencing" || piece == "raw" || LooksLikeVhdFileName(piece))
                return "the path holds the word \"" + piece + "\" between spaces, which the VHD saver would misread";
        }
        start = end + 1;
    }
    return {};
}

namespace {

std::string NumbersText(uint32_t driveNumber, unsigned imageFlag, uint64_t firstSector, uint64_t extent) {
    return Format(" %u %u %u %u %u %u", driveNumber, imageFlag, 1u, unsigned(firstSector >> 32),
                  unsigned(firstSector & 0xFFFFFFFF), unsigned(extent & 0xFFFFFFFF));
}

// A raw line's extent: the disk's sectors where they are fewer than its volume's
// (the host's records gave a smaller size), else 0, the whole volume.
uint64_t RawExtent(const VhdInfo& vhd) {
    if (vhd.sectorCount * 512 >= vhd.volumeBytes || vhd.sectorCount > 0xFFFFFFFFull) return 0;
    return vhd.sectorCount;
}

std::string LineFor(const VhdInfo& vhd, int position, const char* ext, const std::string& path, uint32_t driveNumber,
                    int imageFlag) {
    const char* kind = vhd.format == DiskFormat::kRaw ? "raw" : vhd.diskType == 4 ? "differencing" : "dynamic";
    uint64_t extent = vhd.format == DiskFormat::kRaw ? RawExtent(vhd) : vhd.lastSector - vhd.firstSector + 1;
    return Format(" VHD%03d.%s %s %s", position, ext, path.c_str(), kind) +
           NumbersText(driveNumber, unsigned(imageFlag), vhd.firstSector, extent);
}

// `prefix`: the count's words ("Quorrel.exe N") that will come first.
bool TooLong(size_t prefix, const std::string& text, CommandLine& result) {
    if (prefix + text.size() + 1 <= kVhdSaverBuffer) return false;
    result.error = "the VHD saver's command line would be longer than " + std::to_string(kVhdSaverBuffer - 1) +
                   " characters; export fewer VHDs at once or choose a shorter folder";
    return true;
}

}  // namespace

std::string QcowExportAdvice(const VhdInfo& vhd) {
    return vhd.name + " is a QCOW2 disk, which is copied as it lies: use \"export volume\" (a .qcow2 file for qemu-img)";
}

CommandLine BuildVhdSaverCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository, int first,
                                     int last, int imageFlag, const std::string& outputFolder) {
    CommandLine result;
    if (last < first) {
        result.error = "nothing to export";
        return result;
    }
    if (std::string why = CheckExportPath(outputFolder); !why.empty()) {
        result.error = "cannot export to \"" + outputFolder + "\": " + why;
        return result;
    }
    const char* ext = imageFlag ? "img" : "vhd";
    std::string text;
    int lines = 0;
    const size_t prefix = Format("Quorrel.exe %d", last - first + 1).size();
    const int count = repository.vhds.Count();
    for (int p = first; p <= last; ++p) {
        const VhdInfo* top = repository.vhds.Get(p);
        if (top && top->format == DiskFormat::kQcow2) {
            // One asked for is refused; among all of a repository's disks it is left out.
            if (first == last) {
                result.error = QcowExportAdvice(*top);
                return result;
            }
            continue;
        }
        ++lines;
        int position = p;
        // A parent chain is never longer than the list; a chain that loops is cut there.
        for (int step = 0; step <= count; ++step) {
            const VhdInfo* vhd = repository.vhds.Get(position);
            if (!vhd) {
                result.error = "there is no VHD at position " + std::to_string(position);
                return result;
            }
            std::string path = JoinPath(outputFolder, Format("VHD%03d.%s", position, ext));
            if (path.size() > kVhdOutputPathLimit) {
                result.error = "the output path \"" + path + "\" is longer than " +
                               std::to_string(kVhdOutputPathLimit) + " characters";
                return result;
            }
            if (std::find(result.outputs.begin(), result.outputs.end(), path) == result.outputs.end())
                result.outputs.push_back(path);
            text += LineFor(*vhd, position, ext, path, drive.driveNumber, imageFlag);
            if (TooLong(prefix, text, result)) return result;
            if (vhd->diskType != 4 || vhd->parentIndex == -1) break;
            position = vhd->parentIndex;
        }
    }
    if (lines == 0) {
        result.error = "nothing to export: the repository holds only QCOW2 disks, which \"export volume\" copies";
        return result;
    }
    result.ok = true;
    result.text = Format("Quorrel.exe %d", lines) + text;
    return result;
}

CommandLine BuildVolumeCopyCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                       int position, const std::string& targetPath) {
    CommandLine result;
    if (std::string why = CheckExportPath(targetPath); !why.empty()) {
        result.error = "cannot write \"" + targetPath + "\": " + why;
        return result;
    }
    std::string text;
    std::string path = targetPath;
    const int count = repository.vhds.Count();
    // A QCOW2 disk's backing file is copied beside it under the name the image gives,
    // as far as the backing files are disks of the same repository.
    for (int step = 0; step <= count && position >= 0; ++step) {
        const VhdInfo* vhd = repository.vhds.Get(position);
        if (!vhd) {
            result.error = "there is no disk at position " + std::to_string(position);
            return result;
        }
        if (path.size() > kVhdOutputPathLimit) {
            result.error = "the output path \"" + path + "\" is longer than " + std::to_string(kVhdOutputPathLimit) +
                           " characters";
            return result;
        }
        if (std::find(result.outputs.begin(), result.outputs.end(), path) != result.outputs.end()) break;
        result.outputs.push_back(path);
        text += Format(" VHD%03d.img %s raw", position, path.c_str()) + NumbersText(drive.driveNumber, 1, vhd->firstSector, 0);
        if (TooLong(13, text, result)) return result;
        if (vhd->format != DiskFormat::kQcow2 || vhd->backingFile.empty()) break;
        std::string base = vhd->backingFile.substr(vhd->backingFile.rfind('/') + 1);
        position = -1;
        for (int i = 0; i < count; ++i)
            if (repository.vhds.Get(i)->location == base) position = i;
        if (position < 0 || !CheckExportPath(base).empty()) break;
        size_t slash = targetPath.rfind('/');
        path = slash == std::string::npos ? base : targetPath.substr(0, slash + 1) + base;
    }
    result.ok = true;
    result.text = "Quorrel.exe 1" + text;
    return result;
}

CommandLine BuildBlockCopierCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                        const std::string& targetPath) {
    CommandLine result;
    if (std::string why = CheckExportPath(targetPath); !why.empty()) {
        result.error = "cannot write \"" + targetPath + "\": " + why;
        return result;
    }
    if (targetPath.size() > kRawTargetPathLimit) {
        result.error = "the target path is longer than " + std::to_string(kRawTargetPathLimit) + " characters";
        return result;
    }
    std::string text = Format("Stennix.exe %s %d %u %u %u %u", targetPath.c_str(), int(drive.driveNumber),
                              unsigned(repository.firstSector >> 32), unsigned(repository.firstSector & 0xFFFFFFFF),
                              unsigned(repository.lastSector >> 32), unsigned(repository.lastSector & 0xFFFFFFFF));
    if (text.size() + 1 > kBlockCopierBuffer) {
        result.error = "the block copier's command line would be longer than " +
                       std::to_string(kBlockCopierBuffer - 1) + " characters";
        return result;
    }
    result.outputs.push_back(targetPath);
    result.ok = true;
    result.text = std::move(text);
    return result;
}

}  // namespace corvanta
