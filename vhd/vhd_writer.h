#pragma once
// Writing dynamic and differencing VHD images following the published format:
// footer copy, dynamic header, block table, parent locator, blocks with their
// sector bitmaps, and the footer as the last 512 bytes.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "storage/vhd_records.h"
#include "vhd/vhd_format.h"

namespace corvanta {

struct VhdImageSpec {
    uint64_t virtualSize = 0;        // bytes, a multiple of 512
    uint32_t blockSize = 2u << 20;   // bytes, a power of two
    uint32_t diskType = 3;           // 3 dynamic, 4 differencing (2 fixed: MakeVhdFooter only)
    Guid16 uniqueId{};
    uint32_t timeStamp = 0;          // seconds since 2000-01-01 00:00 UTC
    uint8_t hidden = 0;              // footer byte 85: the base copy of a snapshot chain
    // The host's writer says 1.3 and keeps a batmap; files we write say 1.0 and have none.
    uint32_t creatorVersion = 0x00010000;
    uint32_t maxTableEntries = 0;    // 0: as the size needs (the host's storage manager sizes for 2 TiB)
    uint64_t originalSize = 0;       // 0: the virtual size (a resize leaves it as it was)
    // Differencing images only:
    Guid16 parentUniqueId{};
    uint32_t parentTimeStamp = 0;
    std::string parentFileName;      // the parent's file name, beside this image
};

// Seconds since 2000-01-01 00:00 UTC, as VHD time stamps count.
uint32_t VhdTimeStampNow();
Guid16 RandomGuid();
// Cylinders, heads and sectors per track for a disk of `bytes`, as the format computes them.
void VhdGeometry(uint64_t bytes, uint16_t& cylinders, uint8_t& heads, uint8_t& sectorsPerTrack);

// Where the pieces of an image go; shared by the in-memory builder and the file writer.
struct VhdLayout {
    explicit VhdLayout(const VhdImageSpec& spec);
    uint32_t maxTableEntries = 0;
    uint64_t tableOffset = 1536;
    uint64_t batmapOffset = 0;     // images whose footer promises a batmap: its header
    uint32_t batmapSectors = 0;
    uint64_t locatorOffset = 0;    // differencing images: the W2ru locator's data
    uint64_t firstBlockOffset = 0; // bytes; blocks follow each other from here
    uint64_t bitmapBytes = 0;      // per block, rounded up to whole sectors
    uint64_t BlockBytes(const VhdImageSpec& spec) const { return bitmapBytes + spec.blockSize; }
};

// The W2ru parent locator for a parent file beside the image (".\\NAME" in UTF-16
// little-endian): fills fields.locators[0] and returns the 512 bytes stored at `offset`.
std::vector<uint8_t> EncodeParentLocator(DynamicHeaderFields& fields, uint64_t offset);

// The footer, dynamic header (with parent name and locator), the batmap when the
// footer promises one (`fullBlocks` marks the blocks whose bitmaps are all ones) and
// the locator's data.
VhdFooter MakeVhdFooter(const VhdImageSpec& spec);
std::vector<uint8_t> EncodeVhdPrologue(const VhdImageSpec& spec, const VhdLayout& layout,
                                       const std::vector<uint32_t>& table, const std::vector<bool>& fullBlocks = {});

// Builds a whole image in memory (for tests and the demo disk).
class VhdBuilder {
public:
    explicit VhdBuilder(VhdImageSpec spec);
    // Stores sectors of the virtual disk from v on; their blocks are allocated and,
    // in a differencing image, only these sectors' bitmap bits are set.
    void WriteSectors(uint64_t v, std::span<const uint8_t> data);
    // Allocates a block without data (a dynamic image's bitmap is all ones).
    void AllocateBlock(uint64_t block);
    std::vector<uint8_t> Build() const;
    const VhdImageSpec& spec() const { return spec_; }

private:
    struct Block {
        std::vector<uint8_t> bitmap;
        std::vector<uint8_t> data;
    };
    Block& BlockAt(uint64_t block);
    VhdImageSpec spec_;
    VhdLayout layout_;
    std::map<uint64_t, Block> blocks_;
};

}  // namespace corvanta
