#pragma once
// Reading the sibling programs' command lines back: the VHD saver's count and
// lines, the block copier's target and range.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

struct VhdSaverLine {
    std::string fileName;    // "VHD000.vhd"
    std::string outputPath;
    bool differencing = false;
    bool raw = false;        // kind word "raw": the image is the volume's or file's bytes
    bool qcow2 = false;      // kind word "qcow2": a QCOW2 image, its backing chain found beside it
    uint32_t driveNumber = 0;
    uint32_t imageFlag = 0;
    uint64_t firstSector = 0;
    uint64_t extent = 0;     // a raw line: the disk's sectors when not 0 (else the whole volume)
};

struct VhdSaverJob {
    uint32_t count = 0;
    std::vector<VhdSaverLine> lines;
};

// args are the words after the program name. Empty with `error` set when malformed.
std::optional<VhdSaverJob> ParseVhdSaverArguments(const std::vector<std::string>& args, std::string& error);

struct BlockCopierJob {
    std::string targetPath;
    uint32_t driveNumber = 0;
    uint64_t firstSector = 0;
    uint64_t lastSector = 0;
};

std::optional<BlockCopierJob> ParseBlockCopierArguments(const std::vector<std::string>& args, std::string& error);

}  // namespace corvanta
