#pragma once
// Writing a VHD found on a drive out as a VHD file, or as the raw virtual disk.

#include <string>

#include "access/copy_report.h"
#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

// A VHD file other tools open: footer copy, dynamic header, block table, the
// allocated blocks (bitmaps as found), and the footer as the last 512 bytes. A
// differencing image names parentFileName (beside it) as its parent, when given.
CopyReport WriteVhdFile(Drive* drive, const VhdLocation& image, const std::string& parentFileName,
                        const std::string& outputPath, const ByteProgress& progress = nullptr);

// The virtual disk of chain.images[0] (currentSize bytes): each sector from the
// first image of the chain that holds it, zeros where none does; ranges no image
// holds are left as holes.
// Bytes of the output that differ from the image's: a copy's own header field.
struct OutputPatch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

CopyReport WriteRawImage(Drive* drive, const VhdChain& chain, const std::string& outputPath,
                         const ByteProgress& progress = nullptr, const std::vector<OutputPatch>& patches = {});

// The merged virtual disk of the chain (a raw disk alone, or a chain ending in
// one) as a new dynamic VHD with 2 MiB blocks: a block no image of the chain holds
// data for, or that reads as zeros, stays unallocated. The footer carries
// `uniqueId` (a child of this image finds it by that) and the host's creator mark.
CopyReport WriteMergedVhd(Drive* drive, const VhdChain& chain, const Guid16& uniqueId, const std::string& outputPath,
                          const ByteProgress& progress = nullptr);

// Bytes of the source that WriteVhdFile reads, for progress totals.
uint64_t VhdFileSourceBytes(const VhdLocation& image);

}  // namespace corvanta
