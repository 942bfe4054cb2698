/*
 * Lists the top folder of an XFS volume and maps its regular files to drive sectors. Two readers
 * share one PlacedDrive, which shows the volume as a drive of its own: libfsxfs supplies names,
 * modes, sizes and inode numbers, while the extents are decoded here from the raw inodes.
 * ListXfsFiles therefore decodes the superblock's geometry before it opens the library, since
 * later block and inode offsets depend on it. A file whose inode or extents cannot be read becomes
 * a failure and the loop goes on.
 */
#include "ext/xfs_repository_files.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "ext/file_map.h"
#include "ext/xfs_volume.h"
#include "storage/placed_drive.h"

namespace corvanta {

namespace {

constexpr size_t kMaxFiles = 65536;  // as for EXT: far more than a repository's top folder holds

struct Entry {
    std::string name;
    uint64_t inode = 0;
    uint16_t mode = 0;
    uint64_t size = 0;
};

// The volume open through libfsxfs, closed however the listing ends (a cancel throws).
struct OpenVolume {
    libbfio_handle_t* handle = nullptr;
    libfsxfs_volume_t* volume = nullptr;
    ~OpenVolume() {
        // The volume reads through the handle, so it is closed and freed first.
        if (volume) {
            libfsxfs_volume_close(volume, nullptr);
            libfsxfs_volume_free(&volume, nullptr);
        }
        if (handle) libbfio_handle_free(&handle, nullptr);
    }
};

// The top folder's entries, in name order; false with `why`. An entry libfsxfs
// refuses (its inode does not decode) gives no name: it is said by its place.
bool TopFolder(libfsxfs_volume_t* volume, std::vector<Entry>& entries, std::vector<ExtFileFailure>& refused,
               std::string& why) {
    libfsxfs_file_entry_t* root = nullptr;
    libfsxfs_error_t* error = nullptr;
    if (libfsxfs_volume_get_root_directory(volume, &root, &error) != 1 || !root) {
        why = "its top folder cannot be read: " + XfsErrorText(error);
        return false;
    }
    int count = 0;
    if (libfsxfs_file_entry_get_number_of_sub_file_entries(root, &count, &error) != 1) {
        why = "its top folder cannot be read: " + XfsErrorText(error);
        libfsxfs_file_entry_free(&root, nullptr);
        return false;
    }
    for (int i = 0; i < count && entries.size() < kMaxFiles; ++i) {
        libfsxfs_file_entry_t* child = nullptr;
        if (libfsxfs_file_entry_get_sub_file_entry_by_index(root, i, &child, &error) != 1 || !child) {
            // The place is counted from 1, so index 0 is "entry 1". XfsErrorText also frees the
            // error and resets the pointer, which lets the next pass use it again.
            refused.push_back({"entry " + std::to_string(i + 1) + " of the top folder", std::nullopt,
                               "its inode cannot be read: " + XfsErrorText(error), true});
            continue;
        }
        Entry e;
        size_t size = 0;
        // The size counts the terminating zero, so 1 would be an empty name.
        if (libfsxfs_file_entry_get_utf8_name_size(child, &size, nullptr) == 1 && size > 1 && size <= 1024) {
            std::vector<uint8_t> name(size);
            if (libfsxfs_file_entry_get_utf8_name(child, name.data(), size, nullptr) == 1)
                e.name.assign(reinterpret_cast<const char*>(name.data()));
        }
        size64_t bytes = 0;
        libfsxfs_file_entry_get_inode_number(child, &e.inode, nullptr);
        libfsxfs_file_entry_get_file_mode(child, &e.mode, nullptr);
        libfsxfs_file_entry_get_size(child, &bytes, nullptr);
        e.size = bytes;
        libfsxfs_file_entry_free(&child, nullptr);
        if (!e.name.empty()) entries.push_back(std::move(e));
    }
    libfsxfs_file_entry_free(&root, nullptr);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

uint64_t VolumeSectors(const ImageMap& volume) {
    uint64_t n = 0;
    // The end of the furthest run, not the sum of the lengths: runs of 100 sectors at 0 and of 50
    // at 150 give 200. No runs give 0.
    for (const ImageRun& r : volume.Runs()) n = std::max(n, r.logicalStart + r.sectorCount);
    return n;
}

}  // namespace

bool HoldsXfs(Drive* drive, const ImageMap& volume) {
    uint8_t first[512];
    // A first sector that cannot be read counts as not XFS, which sends ListExtFiles on to its ext
    // path.
    return volume.ReadSector(drive, 0, first) == 0 && std::memcmp(first, "XFSB", 4) == 0;
}

ExtListing ListXfsFiles(Drive* drive, const ImageMap& volume, const CancelFlag* cancel) {
    ExtListing listing;
    auto placed = std::make_shared<PlacedDrive>(drive, volume, VolumeSectors(volume) * 512, drive->Path());
    uint8_t super[512];
    XfsGeometry g;
    if (volume.ReadSector(drive, 0, super) != 0) {
        listing.error = "its XFS superblock cannot be read";
        listing.errorSector = volume.FirstUnreadable(drive, 0, 1);
        return listing;
    }
    if (!DecodeXfsGeometry(super, g)) {
        listing.error = "its XFS superblock's geometry is not one this reads";
        return listing;
    }
    OpenVolume open;
    // The handle and the volume are stored straight into `open`, so its destructor releases them
    // on each later return or throw.
    if (!OpenXfsVolume(placed, open.handle, open.volume, listing.error)) return listing;
    listing.opened = true;
    std::vector<Entry> entries;
    if (!TopFolder(open.volume, entries, listing.failures, listing.error)) return listing;
    uint64_t volumeStart = 0;
    volume.Map(0, volumeStart);
    // Hands XfsDataExtents the blocks of an extent tree. A block number outside the geometry and a
    // short read both count as failure, so a partly filled block is never decoded.
    auto readBlock = [&](uint64_t fsBlock, std::vector<uint8_t>& bytes) {
        uint64_t at = 0;
        bytes.resize(g.blockSize);
        return XfsBlockOffset(g, fsBlock, at) && placed->ReadAt(at, bytes).bytes == bytes.size();
    };
    for (const Entry& e : entries) {
        if (cancel) CancelCheckpoint(*cancel);
        // Keeps only the file type bits: 0100644 gives 0100000, a regular file; 0040000 is a
        // folder.
        const uint16_t kind = e.mode & 0170000;
        if (kind == 0040000) {
            listing.folders.push_back(e.name);
            continue;
        }
        if (kind != 0100000) {
            listing.otherEntries.push_back(e.name);
            continue;
        }
        std::vector<uint8_t> inode(g.inodeSize);
        uint64_t at = 0;
        if (!XfsInodeOffset(g, e.inode, at) || placed->ReadAt(at, inode).bytes != inode.size()) {
            uint64_t sector = 0;
            std::optional<uint64_t> failed;
            // Names the drive sector where the inode begins. An inode number that the geometry
            // rules out has no place on the drive, so the sector stays empty.
            if (XfsInodeOffset(g, e.inode, at) && volume.Map(at / 512, sector)) failed = sector;
            listing.failures.push_back({e.name, failed, "its inode cannot be read"});
            continue;
        }
        std::vector<XfsExtent> extents;
        std::string why;
        if (!XfsDataExtents(g, inode, readBlock, extents, why)) {
            listing.failures.push_back({e.name, std::nullopt, "its extents cannot be read: " + why});
            continue;
        }
        std::vector<BlockRun> runs;
        for (const XfsExtent& x : extents) {
            uint64_t offset = 0;
            if (x.unwritten || x.count == 0 || !XfsBlockOffset(g, x.fsBlock, offset)) continue;
            // An XFS block number carries its allocation group in the high bits, while FileMap
            // needs blocks counted from the volume's start. With groups of 1000 blocks and a
            // 10-bit shift, number 2053 is block 5 of group 2 and so becomes 2005.
            runs.push_back({x.fileBlock, offset / g.blockSize, x.count});
        }
        ExtFile file;
        file.name = e.name;
        file.size = e.size;
        const uint64_t fileSectors = (file.size + 511) / 512;
        file.map = FileMap(std::move(runs), g.blockSize / 512, fileSectors, volume);
        if (!file.map.Map(0, file.firstSector)) file.firstSector = volumeStart;
        // Tests for an empty file first, as fileSectors - 1 would wrap.
        if (fileSectors == 0 || !file.map.Map(fileSectors - 1, file.lastSector)) file.lastSector = file.firstSector;
        listing.files.push_back(std::move(file));
    }
    return listing;
}

}  // namespace corvanta
