#pragma once
// A dynamic or differencing VHD stored on a drive: validation, the block table,
// sectors of the virtual disk through the chain of parents, partitions inside.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "storage/drive.h"
#include "storage/image_map.h"
#include "storage/records.h"
#include "vhd/vhd_format.h"

namespace corvanta {

// One image on the drive: where its sectors lie, its decoded structures, its table.
// A raw disk (the parent of some chains) is one too: its virtual sector v is image
// sector v, its size is footer.currentSize, and it has no table.
struct VhdLocation {
    ImageMap map;  // image sector 0 is the footer copy (a raw disk's sector 0)
    VhdFooter footer;
    VhdDynamicHeader header;
    std::vector<uint32_t> table;
    bool raw = false;
    // The footer copy at the image's start was damaged (or could not be read: its
    // drive sector); `footer` is the one at its end.
    bool footerFromEnd = false;
    std::optional<uint64_t> footerCopyUnreadable;
    // Sectors of a raw disk: its bytes rounded up (a file's last sector may be short).
    uint64_t RawSectors() const { return (footer.currentSize + 511) / 512; }
};

// A raw disk of `bytes` lying in `map`. Its header gives 2 MiB blocks, so that code
// walking a chain block by block walks a raw level the same way.
VhdLocation MakeRawLocation(const ImageMap& map, uint64_t bytes);

// An image and its ancestors: images[0] is the image, images[i + 1] the parent of images[i].
struct VhdChain {
    std::vector<VhdLocation> images;
};

// Reads footer copy (image sector 0) and dynamic header (sectors 1 and 2) and
// decodes them; false when a read fails.
bool ReadVhdStructures(Drive* drive, const ImageMap& map, VhdFooter& footer, VhdDynamicHeader& header,
                       std::array<uint8_t, 512>* rawFooter = nullptr);

// The block table at the header's tableOffset: 0, or 2 when it cannot be read or
// held (`unreadableSector`, when given, then receives the drive sector that failed,
// if a read failed).
int ReadBlockTable(Drive* drive, const ImageMap& map, const VhdDynamicHeader& header, std::vector<uint32_t>& table,
                   std::optional<uint64_t>* unreadableSector = nullptr);

// What loading an image found: an image, none, or an image that may be there but
// whose footer copy, dynamic header or block table could not be read.
enum class VhdLoad { kLoaded, kNotVhd, kUnreadable };
struct VhdLoadResult {
    VhdLoad outcome = VhdLoad::kNotVhd;
    uint64_t unreadableSector = 0;  // drive sector, for kUnreadable
    const char* structure = "";     // "footer copy", "dynamic header" or "block table", for kUnreadable
    // For kNotVhd: a dynamic header is there, but neither footer can be read as one.
    bool footersDamaged = false;
};
// A table with no block allocated (a disk never written) is refused unless
// `acceptEmptyTable`: a search of raw sectors would take every stray header for an
// image, but a volume or file named as a VHD holds one.
// With `acceptPoison`, an image whose footer carries "v_poison" (an offline resize
// or coalesce was interrupted) loads through its current structures.
// The footer is kept twice: a damaged copy at the start is replaced by the footer at
// the end, right after the last block or in the last of `placeSectors` (the length of
// the volume or file that holds the image, when known).
VhdLoadResult LoadVhdImage(Drive* drive, const ImageMap& map, VhdLocation& out, bool acceptEmptyTable,
                           bool acceptPoison = false, uint64_t placeSectors = 0);

// True when a dynamic or differencing image begins at image sector 0 of `map`
// (a never-written one included); `out` then holds its structures and block table.
bool LoadDynamicVhd(Drive* drive, const ImageMap& map, VhdLocation& out);
// The full scan's check: as LoadDynamicVhd, and at least one block allocated.
bool ValidateDynamicVhd(Drive* drive, const ImageMap& map);

// Drive sector of virtual sector v as this image's own table places it; the
// image's first drive sector for a block it does not hold.
uint64_t DriveSectorOf(const VhdLocation& image, uint64_t v);

// The sector bitmap of allocated block `block` of a differencing image (bit 7 of
// byte 0 is the block's first sector). When the bitmap cannot be read, a sector
// counts as held where the image's own data sector reads and is not all zeros:
// an allocated block holds zeros where it was never written, so that guess loses
// the least of the image's data. `certain` is then false.
struct BlockBitmap {
    std::vector<uint8_t> bits;
    bool certain = true;
    uint64_t bitmapSector = 0;  // drive sector of the bitmap's first sector
    bool Held(uint64_t r) const { return BlockLayout::Held(bits, r); }
};
BlockBitmap ReadBlockBitmap(Drive* drive, const VhdLocation& image, uint64_t block);

// Whether image `level` of the chain holds virtual sector v itself.
bool HoldsSector(Drive* drive, const VhdChain& chain, size_t level, uint64_t v);

// One sector of the virtual disk: from the first image of the chain that holds
// it; zeros where none does. 0, or 2 when a read failed (the sector is then zeros).
int ReadVhdSector(Drive* drive, const VhdChain& chain, uint64_t v, uint8_t* out);

// Finds and loads the parent of a differencing image (false when there is none):
// by the unique id its header names, or, for a child of a raw disk (an all-zero
// parent id), by the parent name.
using ParentLookup = std::function<bool(const VhdLocation& child, VhdLocation& parent)>;

// A differencing image whose parent is a raw disk.
bool HasRawParent(const VhdLocation& child);

// Builds the chain from an image, following parents for at most `maxSteps` steps;
// a parent that is not found ends the chain there.
VhdChain BuildVhdChain(Drive* drive, VhdLocation image, const ParentLookup& lookup, int maxSteps);

// Partitions inside the virtual disk (MBR with extended chain, or GPT), at most 50,
// when its first sector has the boot signature; entries running past the disk's
// end are clipped to it. 0, or −1 when the image's block table cannot be read.
int ReadVhdPartitions(Drive* drive, const VhdChain& chain, VhdInfo& record);

}  // namespace corvanta
