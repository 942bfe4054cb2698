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
            if (piece == "dynamic" || piece == "differencing" || LooksLikeVhdFileName(piece))
                return "the path holds the word \"" + piece + "\" between spaces, which the VHD saver would misread";
        }
        start = end + 1;
    }
    return {};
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
    std::string text = Format("Quorrel.exe %d", last - first + 1);
    const int count = repository.vhds.Count();
    for (int p = first; p <= last; ++p) {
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
            bool differencing = vhd->diskType == 4;
            text += Format(" VHD%03d.%s %s %s %u %u %u", position, ext, path.c_str(),
                           differencing ? "differencing" : "dynamic", drive.driveNumber, unsigned(imageFlag), 1u);
            text += Format(" %u %u %u", unsigned(vhd->firstSector >> 32), unsigned(vhd->firstSector & 0xFFFFFFFF),
                           unsigned((vhd->lastSector - vhd->firstSector + 1) & 0xFFFFFFFF));
            if (text.size() + 1 > kVhdSaverBuffer) {
                result.error = "the VHD saver's command line would be longer than " +
                               std::to_string(kVhdSaverBuffer - 1) + " characters; export fewer VHDs at once or "
                               "choose a shorter folder";
                return result;
            }
            if (!differencing || vhd->parentIndex == -1) break;
            position = vhd->parentIndex;
        }
    }
    result.ok = true;
    result.text = std::move(text);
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
