#pragma once
// An XFS file system opened through libfsxfs over a drive (a guest's partition, a
// repository's volume), after its geometry has been checked; and the facts this
// project reads from XFS itself: where an inode lies, and a file's extents (libfsxfs
// lists names but gives no extent list).

#include <libbfio.h>
#define LIBFSXFS_HAVE_BFIO
#include <libfsxfs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

// Why the superblock's geometry cannot be trusted, or empty: libfsxfs walks every
// allocation group as it opens, so a hostile one must not reach it.
std::string XfsLayoutProblem(Drive& drive);

// Opens the volume read-only; false with `why`. The caller frees both.
bool OpenXfsVolume(std::shared_ptr<Drive> drive, libbfio_handle_t*& handle, libfsxfs_volume_t*& volume, std::string& why);

// libfsxfs's message (its first cause), freeing the error.
std::string XfsErrorText(libfsxfs_error_t*& error);

struct XfsGeometry {
    uint32_t blockSize = 0;
    uint32_t agBlocks = 0;
    uint8_t agBlockLog = 0;
    uint8_t inodesPerBlockLog = 0;
    uint16_t inodeSize = 0;
    uint64_t blocks = 0;  // data blocks of the file system
};
// From the superblock's first 512 bytes; false when it is no XFS one this reads.
bool DecodeXfsGeometry(std::span<const uint8_t> super, XfsGeometry& geometry);

// Byte offset in the volume of an inode, and of a file system block number (an
// allocation group's number above its block within the group); false when it cannot be.
bool XfsInodeOffset(const XfsGeometry& g, uint64_t inode, uint64_t& offset);
bool XfsBlockOffset(const XfsGeometry& g, uint64_t fsBlock, uint64_t& offset);

struct XfsExtent {
    uint64_t fileBlock = 0;
    uint64_t fsBlock = 0;  // as the file system numbers it
    uint64_t count = 0;
    bool unwritten = false;  // allocated but never written: reads as zeros
};
XfsExtent DecodeXfsExtent(std::span<const uint8_t> record);

// The extents of an inode's data fork, kept in the inode (extents format) or in a
// B+tree whose blocks `readBlock` gives (a file system block, the block's bytes).
// False with `why` when the fork is of another format or its tree cannot be read.
using XfsBlockReader = std::function<bool(uint64_t fsBlock, std::vector<uint8_t>& bytes)>;
bool XfsDataExtents(const XfsGeometry& g, std::span<const uint8_t> inode, const XfsBlockReader& readBlock,
                    std::vector<XfsExtent>& extents, std::string& why);

}  // namespace corvanta
