/*
 * Turns the argument words of two sibling programs into jobs, or returns nothing and puts the
 * reason in the error text. A path may arrive split over several words and is joined again with
 * single spaces, so each parser must first find where it ends: the saver looks forward for a kind
 * word with enough words behind it, the copier counts five numbers back from the end. Sector
 * positions come as two 32-bit halves, high half first.
 */
#include "export/sibling_arguments.h"

#include "export/command_lines.h"

namespace corvanta {

namespace {

bool ParseU32(const std::string& s, uint32_t& out) {
    // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from overflowing
    // before the range check below.
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

bool IsKind(const std::string& s) { return s == "dynamic" || s == "differencing" || s == "raw" || s == "qcow2"; }

}  // namespace

std::optional<VhdSaverJob> ParseVhdSaverArguments(const std::vector<std::string>& args, std::string& error) {
    VhdSaverJob job;
    if (args.empty() || !ParseU32(args[0], job.count) || job.count == 0) {
        error = "the first argument must be the number of VHDs";
        return std::nullopt;
    }
    size_t i = 1;
    while (i < args.size()) {
        VhdSaverLine line;
        line.fileName = args[i++];
        if (!LooksLikeVhdFileName(line.fileName)) {
            error = "expected a file name like VHD000.vhd, found \"" + line.fileName + "\"";
            return std::nullopt;
        }
        // The path (one or more words) runs up to the kind word that six numbers follow.
        size_t kind = i + 1;
        while (kind < args.size() && !(IsKind(args[kind]) && kind + 6 < args.size())) ++kind;
        if (kind >= args.size()) {
            error = "line for " + line.fileName + " has no output path, kind and six numbers";
            return std::nullopt;
        }
        // At least one word always belongs to the path, since the search for the kind starts one
        // word after it. The words "/mnt/My" and "Disk.vhd" become "/mnt/My Disk.vhd".
        for (size_t k = i; k < kind; ++k) line.outputPath += (k > i ? " " : "") + args[k];
        line.differencing = args[kind] == "differencing";
        line.raw = args[kind] == "raw";
        line.qcow2 = args[kind] == "qcow2";
        uint32_t n[6];
        for (int k = 0; k < 6; ++k) {
            if (!ParseU32(args[kind + 1 + size_t(k)], n[k])) {
                error = "line for " + line.fileName + ": \"" + args[kind + 1 + size_t(k)] + "\" is not a number";
                return std::nullopt;
            }
        }
        line.driveNumber = n[0];
        line.imageFlag = n[1];
        if (line.imageFlag > 1) {
            error = "line for " + line.fileName + ": the image flag must be 0 or 1";
            return std::nullopt;
        }
        // A high half of 1 and a low half of 2048 give sector 4294969344.
        line.firstSector = uint64_t(n[3]) << 32 | n[4];
        line.extent = n[5];
        job.lines.push_back(std::move(line));
        // Steps over the kind word and its six numbers to the next line's file name.
        i = kind + 7;
    }
    // Only a shortage is refused; lines beyond the announced number stay in the job.
    if (job.lines.size() < job.count) {
        error = "fewer lines than the " + std::to_string(job.count) + " VHDs announced";
        return std::nullopt;
    }
    return job;
}

std::optional<BlockCopierJob> ParseBlockCopierArguments(const std::vector<std::string>& args, std::string& error) {
    if (args.size() < 6) {
        error = "expected: TARGET DRIVE FIRST-HIGH FIRST-LOW LAST-HIGH LAST-LOW";
        return std::nullopt;
    }
    BlockCopierJob job;
    // With 8 words the path takes the first 3 and the numbers start at index 3; the check for 6
    // leaves it at least one word.
    size_t numbers = args.size() - 5;
    for (size_t k = 0; k < numbers; ++k) job.targetPath += (k ? " " : "") + args[k];
    uint32_t n[5];
    for (int k = 0; k < 5; ++k) {
        if (!ParseU32(args[numbers + size_t(k)], n[k])) {
            error = "\"" + args[numbers + size_t(k)] + "\" is not a number";
            return std::nullopt;
        }
    }
    job.driveNumber = n[0];
    job.firstSector = uint64_t(n[1]) << 32 | n[2];
    job.lastSector = uint64_t(n[3]) << 32 | n[4];
    // Equal sectors pass, so a single sector can be named.
    if (job.lastSector < job.firstSector) {
        error = "the last sector lies before the first";
        return std::nullopt;
    }
    return job;
}

}  // namespace corvanta
