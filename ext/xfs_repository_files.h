#pragma once
// The files of a repository whose volume holds XFS: listed through libfsxfs, each
// regular file mapped to drive sectors through the extents of its inode's data fork
// (unwritten extents and what no extent covers read as zeros), as an EXT
// repository's files are.

#include "ext/repository_files.h"

namespace corvanta {

// Whether the volume begins with an XFS superblock.
bool HoldsXfs(Drive* drive, const ImageMap& volume);

ExtListing ListXfsFiles(Drive* drive, const ImageMap& volume, const CancelFlag* cancel = nullptr);

}  // namespace corvanta
