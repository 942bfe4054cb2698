/*
 * Builds the command lines that hand disks, volumes and whole repositories to two external
 * programs, and checks beforehand what those lines cannot carry. Paths go in unquoted between
 * spaces, so CheckExportPath must pass before a path is used. LineFor and NumbersText write a
 * disk's entry, and TooLong holds the text to the buffer. BuildVhdSaverRuns first asks
 * BuildVhdSaverCommandLine for a single line and splits the work into several when length is the
 * one obstacle. Nothing is run here: results carry the text and the output paths, or an error.
 */
#include "export/command_lines.h"

#include "disks/volume_kinds.h"

#include "access/disk_address.h"

#include <algorithm>

#include <cctype>
#include <cstdio>

namespace corvanta {

namespace {

// The first snprintf measures and the second writes, so no text is cut. A negative count, meaning
// a format error, gives an empty string. Arguments must be plain C types that fit the format: a
// std::string needs c_str().
template <typename... Args>
std::string Format(const char* format, Args... args) {
    int n = std::snprintf(nullptr, 0, format, args...);
    std::string out(size_t(std::max(n, 0)), '\0');
    std::snprintf(out.data(), out.size() + 1, format, args...);
    return out;
}

}  // namespace

// The shortest match is "VHD000.vhd", 10 characters. A dot at 6 or later means at least three
// digits, so "VHD1234.img" matches and "VHD12.vhd" does not. Case counts.
bool LooksLikeVhdFileName(const std::string& piece) {
    if (piece.size() < 10 || piece.compare(0, 3, "VHD") != 0) return false;
    size_t dot = piece.find('.', 3);
    if (dot == std::string::npos || dot < 6) return false;
    // isdigit is undefined for negative values, which bytes above 127 would be where char is
    // signed.
    for (size_t i = 3; i < dot; ++i)
        if (!std::isdigit(static_cast<unsigned char>(piece[i]))) return false;
    std::string ext = piece.substr(dot + 1);
    return ext == "vhd" || ext == "img";
}


// An empty folder would give "/name", in the root; the builders refuse an empty folder before they
// come here.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Returns the reason a path cannot stand unquoted in a space-separated line, or an empty string
// when it can. Single spaces inside are allowed, as long as no piece between them reads as a word
// of the line itself.
std::string CheckExportPath(const std::string& path) {
    if (path.empty()) return "the path is empty";
    if (path.find('\t') != std::string::npos || path.find('\n') != std::string::npos)
        return "the path holds a tab or a line feed";
    if (path.find("  ") != std::string::npos) return "the path holds two spaces in a row";
    if (path.front() == ' ' || path.back() == ' ') return "the path begins or ends with a space";
    size_t start = 0;
    // The last piece ends at path.size(), which puts `start` one past it and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find(' ', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        // Only whole space-separated pieces are ambiguous to the saver's reader.
        if (start > 0 || end < path.size()) {
            // "/a raw b" is refused for its middle piece, while "/raw/b" passes because the word
            // is only part of a piece. A path without spaces is never tested here.
            if (piece == "dynamic" || piece == "differencing" || piece == "raw" || LooksLikeVhdFileName(piece))
                return "the path holds the word \"" + piece + "\" between spaces, which the VHD saver would misread";
        }
        start = end + 1;
    }
    return {};
}

namespace {

// The 64-bit sector goes out as two 32-bit numbers, the high one first: sector 4294969344 is
// written as "1 2048".
std::string NumbersText(uint32_t driveNumber, unsigned imageFlag, uint64_t firstSector, uint64_t extent) {
    return Format(" %u %u %u %u %u %u", driveNumber, imageFlag, 1u, unsigned(firstSector >> 32),
                  unsigned(firstSector & 0xFFFFFFFF), unsigned(extent & 0xFFFFFFFF));
}

// One disk's line: its output, and its address (the saver's text of an image place).
std::string LineFor(const VhdInfo& vhd, int position, const char* ext, const std::string& path, uint32_t driveNumber,
                    int imageFlag) {
    const ImagePlace place = PlaceOfDisk(driveNumber, vhd);
    // A place of any kind but these three is written as "dynamic".
    const char* kind = place.kind == ImageKind::kRaw            ? "raw"
                       : place.kind == ImageKind::kQcow2        ? "qcow2"
                       : place.kind == ImageKind::kDifferencing ? "differencing"
                                                                : "dynamic";
    // The entry begins with a space, so entries can be appended straight after the count and after
    // one another.
    return Format(" VHD%03d.%s %s %s", position, ext, path.c_str(), kind) +
           NumbersText(driveNumber, unsigned(imageFlag), place.firstSector, place.extent);
}

// "FOLDER/VHDnnn.vhd": where the saver writes the disk at `position`.
std::string OutputPathOf(const std::string& folder, int position, const char* ext) {
    return JoinPath(folder, Format("VHD%03d.%s", position, ext));
}

// Empty, or why the saver cannot take this output path.
std::string PathTooLong(const std::string& path) {
    if (path.size() <= kVhdOutputPathLimit) return {};
    return "the output path \"" + path + "\" is longer than " + std::to_string(kVhdOutputPathLimit) + " characters";
}

// `prefix`: the count's words ("Quorrel.exe N") that will come first.
bool TooLong(size_t prefix, const std::string& text, CommandLine& result) {
    // The 1 is the terminating null, so the longest text allowed has kVhdSaverBuffer - 1
    // characters.
    if (prefix + text.size() + 1 <= kVhdSaverBuffer) return false;
    result.error = "the VHD saver's command line would be longer than " + std::to_string(kVhdSaverBuffer - 1) +
                   " characters; export fewer VHDs at once or choose a shorter folder";
    // Sets this error apart from the others: BuildVhdSaverRuns answers it by splitting the work
    // and gives up on the rest.
    result.tooLong = true;
    return true;
}

}  // namespace

// The reason comes from the decoded header when there is one, else from formatProblem; with
// neither text the brackets are left out.
std::string QcowExportAdvice(const VhdInfo& vhd) {
    const std::string why = vhd.qcow2 ? vhd.qcow2->notReadable : vhd.formatProblem;
    return vhd.name + " is a QCOW2 disk whose data is not read here" + (why.empty() ? "" : " (" + why + ")") +
           ": use \"export volume\" (a .qcow2 file for qemu-img)";
}

// Takes the disks at `first` to `last`, both included, and writes each with its chain of parents
// behind it. A parent shared by two of them is written again for each, though `outputs` names its
// file once. On an error `outputs` may already hold paths, so look at `ok` first.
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
    // Measured with the largest count possible. Disks left out later can only make the number
    // smaller, so the finished line is never longer than what TooLong allowed.
    const size_t prefix = Format("Quorrel.exe %d", last - first + 1).size();
    const int count = repository.vhds.Count();
    for (int p = first; p <= last; ++p) {
        const VhdInfo* top = repository.vhds.Get(p);
        // A position without a disk passes this test on purpose and is reported by the inner loop.
        if (top && !ReadsInside(*top)) {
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
            std::string path = OutputPathOf(outputFolder, position, ext);
            if (std::string why = PathTooLong(path); !why.empty()) {
                result.error = why;
                return result;
            }
            if (std::find(result.outputs.begin(), result.outputs.end(), path) == result.outputs.end())
                result.outputs.push_back(path);
            text += LineFor(*vhd, position, ext, path, drive.driveNumber, imageFlag);
            if (TooLong(prefix, text, result)) return result;
            // The chain goes on only from a disk of type 4 that has a parent position.
            if (vhd->diskType != 4 || vhd->parentIndex == -1) break;
            position = vhd->parentIndex;
        }
    }
    if (lines == 0) {
        result.error = "nothing to export: the repository holds only QCOW2 disks whose data is not read here, which \"export volume\" copies";
        return result;
    }
    result.ok = true;
    // The number counts the disks asked for, not the entries: two disks over one shared parent
    // give 2, followed by four entries.
    result.text = Format("Quorrel.exe %d", lines) + text;
    return result;
}

namespace {

// The chain of the disk at `position`: itself, then its parents, cut where it
// would come back to a disk already in it.
std::vector<int> ChainOf(const StorageRepositoryInfo& repository, int position) {
    std::vector<int> chain;
    while (const VhdInfo* vhd = repository.vhds.Get(position)) {
        // A chain 5, 3, 5 gives {5, 3}. A position without a disk also ends the chain, without an
        // error, so every position returned has a disk.
        if (std::find(chain.begin(), chain.end(), position) != chain.end()) break;
        chain.push_back(position);
        if (vhd->diskType != 4 || vhd->parentIndex == -1) break;
        position = vhd->parentIndex;
    }
    return chain;
}

std::string ChainName(const std::vector<int>& chain) {
    std::string text;
    for (int p : chain) text += (text.empty() ? "" : " -> ") + Format("VHD %03d", p);
    return text;
}

// One run being filled: the disks asked for, and every disk its lines list.
struct Run {
    // Goes into the command line as its count; the parents in `listed` are not part of it.
    int asked = 0;
    std::vector<int> listed;
    size_t characters = 0;  // the lines' text, each disk once
    bool Holds(int p) const { return std::find(listed.begin(), listed.end(), p) != listed.end(); }
};

}  // namespace

// Tries one line first. If that is too long, chains are gathered by their last disk, packed into
// runs in order, and written with each disk once per run. Any error leaves `ok` false and `runs`
// empty.
SiblingRuns BuildVhdSaverRuns(const HardDriveInfo& drive, const StorageRepositoryInfo& repository, int first,
                              int last, int imageFlag, const std::string& outputFolder, size_t buffer) {
    SiblingRuns result;
    CommandLine whole = BuildVhdSaverCommandLine(drive, repository, first, last, imageFlag, outputFolder);
    // The builder checks against kVhdSaverBuffer, but `buffer` may be smaller, so the length is
    // checked again.
    if (whole.ok && whole.text.size() + 1 <= buffer) {
        result.ok = true;
        result.outputs = whole.outputs;
        result.runs.push_back(std::move(whole));
        return result;
    }
    // A bad path or a missing disk would fail in a shorter line too, so the error is passed on as
    // it is.
    if (!whole.ok && !whole.tooLong) {
        result.error = whole.error;
        return result;
    }
    const char* ext = imageFlag ? "img" : "vhd";
    std::vector<std::string> lineOf(size_t(repository.vhds.Count()));
    // Entries are made on first use and kept, since they are measured while packing and written
    // later. The references stay good because lineOf is never resized. `p` must be a position that
    // has a disk, as those from ChainOf have.
    auto lineText = [&](int p) -> const std::string& {
        std::string& line = lineOf[size_t(p)];
        if (line.empty())
            line = LineFor(*repository.vhds.Get(p), p, ext, OutputPathOf(outputFolder, p, ext), drive.driveNumber,
                           imageFlag);
        return line;
    };
    // Chains grouped by the disk they end on, so that disks sharing a parent go
    // together and the parent is written as few times as the limit allows.
    std::vector<std::vector<std::vector<int>>> groups;
    // groupRoot[i] is the last disk of the chains in groups[i]; the two grow together.
    std::vector<int> groupRoot;
    for (int p = first; p <= last; ++p) {
        const VhdInfo* top = repository.vhds.Get(p);
        if (!top || !ReadsInside(*top)) continue;
        std::vector<int> chain = ChainOf(repository, p);
        for (int q : chain) {
            // The single line stopped where it grew too long, so paths behind that point have not
            // been checked yet.
            if (std::string why = PathTooLong(OutputPathOf(outputFolder, q, ext)); !why.empty()) {
                result.error = why;
                return result;
            }
        }
        auto at = std::find(groupRoot.begin(), groupRoot.end(), chain.back()) - groupRoot.begin();
        if (size_t(at) == groupRoot.size()) {
            groupRoot.push_back(chain.back());
            groups.emplace_back();
        }
        groups[size_t(at)].push_back(std::move(chain));
    }
    auto fits = [&](const Run& run, int asked, size_t characters) {
        // The count is written out anew because it can gain a digit: going from 9 disks to 10
        // costs one character more.
        size_t prefix = Format("Quorrel.exe %d", run.asked + asked).size();
        return prefix + run.characters + characters + 1 <= buffer;
    };
    // Returns the disks these chains would add to the run, and in `characters` the length of their
    // entries. With 3 and 1 in the run, the chain {4, 1} adds just 4, which is what makes a shared
    // parent cheap.
    auto added = [&](const Run& run, const std::vector<std::vector<int>>& chains, size_t& characters) {
        std::vector<int> fresh;
        characters = 0;
        for (const auto& chain : chains)
            for (int p : chain)
                if (!run.Holds(p) && std::find(fresh.begin(), fresh.end(), p) == fresh.end()) {
                    fresh.push_back(p);
                    characters += lineText(p).size();
                }
        return fresh;
    };
    std::vector<Run> runs(1);
    // Puts all the chains into the current run, or into a new one, or returns false. A false
    // return leaves the filled runs as they were and an empty run at the end, which the next call
    // can use.
    auto take = [&](const std::vector<std::vector<int>>& chains) {
        size_t characters = 0;
        std::vector<int> fresh = added(runs.back(), chains, characters);
        if (!fits(runs.back(), int(chains.size()), characters)) {
            runs.emplace_back();
            // Measured again because the new run holds nothing yet: a parent the last run already
            // had must be written here too.
            fresh = added(runs.back(), chains, characters);
            if (!fits(runs.back(), int(chains.size()), characters)) return false;
        }
        Run& run = runs.back();
        run.asked += int(chains.size());
        run.characters += characters;
        run.listed.insert(run.listed.end(), fresh.begin(), fresh.end());
        return true;
    };
    for (const auto& group : groups) {
        // A group too big even for an empty run is placed chain by chain, and its shared parent is
        // then repeated in the runs that need it.
        if (take(group)) continue;
        for (const auto& chain : group) {
            if (take({chain})) continue;
            result.error = "the chain " + ChainName(chain) + " does not fit one command line of the VHD saver (" +
                           std::to_string(buffer - 1) + " characters); choose a shorter folder";
            return result;
        }
    }
    std::vector<size_t> depth(lineOf.size(), 0);
    for (const Run& run : runs) {
        // An empty run stays behind where a group or chain did not fit, and must not become a
        // command line.
        if (run.asked == 0) continue;
        std::vector<int> order = run.listed;
        // The depth is the length of the disk's own chain: with 5 over 3 over 0 it is 3, 2 and 1,
        // so sorting downwards gives 5, 3, 0. Disks of equal depth keep the order they were listed
        // in.
        for (int p : order) depth[size_t(p)] = ChainOf(repository, p).size();
        // Children before their parents: a parent is found among the lines that follow.
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return depth[size_t(a)] > depth[size_t(b)]; });
        CommandLine line;
        line.ok = true;
        line.text = Format("Quorrel.exe %d", run.asked);
        for (int p : order) {
            line.text += lineText(p);
            line.outputs.push_back(OutputPathOf(outputFolder, p, ext));
            // A parent repeated in several runs is in each run's outputs but once in the total.
            if (std::find(result.outputs.begin(), result.outputs.end(), line.outputs.back()) == result.outputs.end())
                result.outputs.push_back(line.outputs.back());
        }
        result.runs.push_back(std::move(line));
    }
    result.ok = true;
    return result;
}

// Writes the volume as raw entries, followed by those of its backing files where they are found.
// The count stays 1 because one disk was asked for.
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
    std::vector<int> copied;  // a chain that comes back to a disk copied already ends there
    // A QCOW2 disk's backing file is copied beside it under the name the image gives,
    // as far as the backing files are disks of the same repository.
    for (int step = 0; step <= count && position >= 0; ++step) {
        if (std::find(copied.begin(), copied.end(), position) != copied.end()) break;
        copied.push_back(position);
        const VhdInfo* vhd = repository.vhds.Get(position);
        if (!vhd) {
            result.error = "there is no disk at position " + std::to_string(position);
            return result;
        }
        if (std::string why = PathTooLong(path); !why.empty()) {
            result.error = why;
            return result;
        }
        // Two disks that would be written to the same path end the chain here, so the second
        // cannot overwrite the first.
        if (std::find(result.outputs.begin(), result.outputs.end(), path) != result.outputs.end()) break;
        result.outputs.push_back(path);
        text += Format(" VHD%03d.img %s raw", position, path.c_str()) + NumbersText(drive.driveNumber, 1, vhd->firstSector, 0);
        // 13 is the length of "Quorrel.exe 1".
        if (TooLong(13, text, result)) return result;
        if (vhd->format != DiskFormat::kQcow2 || vhd->backingFile.empty()) break;
        // The backing image by the uuid its name carries, in any form a host writes it
        // (a volume's path, its device-mapper name, a file name); copied under its own name.
        const std::string uuid = UuidOfParentName(vhd->backingFile);
        // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
        const std::string named = vhd->backingFile.substr(vhd->backingFile.rfind('/') + 1);
        position = -1;
        // Uuids are compared in lower case; a backing name without one must equal the location
        // exactly. Deleted disks are passed over, and the last match is the one used.
        for (int i = 0; i < count; ++i) {
            const VhdInfo& other = *repository.vhds.Get(i);
            if (!other.deleted && (uuid.empty() ? other.location == named : UuidOfLocation(other.location) == uuid))
                position = i;
        }
        // A backing file that is no disk of this repository ends the chain without an error: what
        // was gathered so far is still copied.
        if (position < 0) break;
        const std::string base = repository.vhds.Get(position)->location;
        if (position < 0 || !CheckExportPath(base).empty()) break;
        // The folder comes from the target path: with "/out/a.qcow2" a backing volume goes to
        // "/out/" and its location. Without a slash the location stands alone.
        size_t slash = targetPath.rfind('/');
        path = slash == std::string::npos ? base : targetPath.substr(0, slash + 1) + base;
    }
    result.ok = true;
    result.text = "Quorrel.exe 1" + text;
    return result;
}

// Copies a repository's sectors as one range, its first and last sector both given as a high and a
// low 32-bit number. `outputs` is filled only on success.
CommandLine BuildBlockCopierCommandLine(const HardDriveInfo& drive, const StorageRepositoryInfo& repository,
                                        const std::string& targetPath) {
    CommandLine result;
    if (repository.type == kRepositoryFolder) {
        result.error = "a folder of disk files is no partition to copy as it lies: save its disks (export all), or "
                       "copy the folder itself";
        return result;
    }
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
    // The path has passed its own limit by now, but the whole line, with its null, must fit the
    // program's buffer as well.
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
