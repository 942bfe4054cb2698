/*
 * Maps the ".vhd" files in an ext volume's top folder to drive sectors. ListExtVhdFiles opens the
 * file system through libext2fs, lets CollectEntry pick the names and CollectBlock gather each
 * file's blocks into runs, and then has FileMap carry those runs through the volume's own map.
 * Block numbers thus pass through two translations, file to file system and volume to drive, and
 * either one can split a file into several pieces.
 */
#include "ext/vhd_files.h"

#include <algorithm>
#include <ext2fs/ext2fs.h>

#include "ext/io_manager.h"

namespace corvanta {

namespace {

// Far more than a top folder of a real repository holds.
constexpr size_t kMaxFiles = 65536;

struct BlockRun {
    uint64_t fileBlock;
    uint64_t fsBlock;
    uint64_t count;
};

struct BlockWalk {
    uint64_t blocksInFile;
    std::vector<BlockRun> runs;
};

int CollectBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t index, blk64_t, int, void* context) {
    auto* walk = static_cast<BlockWalk*>(context);
    // A negative index marks a block of the file's own mapping data, not its contents. Blocks past
    // the file's size are dropped too, which keeps each run's start inside the file for FileMap.
    if (index < 0 || uint64_t(index) >= walk->blocksInFile || *block == 0) return 0;
    uint64_t fileBlock = uint64_t(index);
    if (!walk->runs.empty()) {
        BlockRun& last = walk->runs.back();
        if (last.fileBlock + last.count == fileBlock && last.fsBlock + last.count == *block) {
            ++last.count;
            return 0;
        }
    }
    walk->runs.push_back({fileBlock, *block, 1});
    return 0;
}

// The file's sectors on the drive: each run of file blocks through the volume's
// own map (which may split it), and what no block covers as holes.
ImageMap FileMap(const std::vector<BlockRun>& runs, uint64_t blockSectors, uint64_t fileSectors,
                 const ImageMap& volume) {
    // Expects runs in rising file order. With 8 sectors a block and a file of 10 sectors, the run
    // {1, 200, 1} gives a hole over sectors 0 to 7, then sectors 8 and 9 at volume sector 1600.
    std::vector<ImageRun> out;
    uint64_t covered = 0;  // file sectors before which every sector is mapped or a hole
    for (const BlockRun& r : runs) {
        uint64_t logical = r.fileBlock * blockSectors, fsSector = r.fsBlock * blockSectors;
        // The inner min keeps the subtraction from wrapping when a run starts at or past the
        // file's end; `sectors` is then 0.
        uint64_t sectors = std::min(r.count * blockSectors, fileSectors - std::min(fileSectors, logical));
        if (logical > covered) out.push_back({covered, logical - covered, ImageRun::kHole});
        for (uint64_t done = 0; done < sectors;) {
            uint64_t drive;
            // Takes no more than what is left of the volume's current run: 16 sectors of which the
            // first 6 end a volume run become pieces of 6 and 10.
            uint64_t n = std::min(sectors - done, volume.RunLength(fsSector + done));
            if (n == 0 || !volume.Map(fsSector + done, drive)) break;  // past the volume: unreadable
            out.push_back({logical + done, n, drive});
            done += n;
        }
        // Moves past the whole run even after a break above, so sectors that could not be mapped
        // are not turned into a hole that reads as zeros.
        covered = std::max(covered, logical + sectors);
    }
    if (covered < fileSectors) out.push_back({covered, fileSectors - covered, ImageRun::kHole});
    return ImageMap(std::move(out));
}

struct FolderWalk {
    ext2_filsys fs;
    std::vector<std::pair<std::string, ext2_ino_t>> entries;
};

int CollectEntry(ext2_ino_t, int, struct ext2_dir_entry* entry, int, int, char*, void* context) {
    auto* walk = static_cast<FolderWalk*>(context);
    if (walk->entries.size() >= kMaxFiles) return DIRENT_ABORT;
    int length = ext2fs_dirent_name_len(entry);
    std::string name(entry->name, size_t(std::max(length, 0)));
    // The length test also keeps the subtraction from wrapping. The match is case-sensitive, and a
    // file named just ".vhd" is not taken.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vhd") == 0) walk->entries.push_back({name, entry->inode});
    return 0;
}

}  // namespace

ExtListing ListExtVhdFiles(Drive* drive, const ImageMap& volume) {
    ExtListing listing;
    ExtSource source(drive, volume);
    ext2_filsys fs = nullptr;
    // Read-only (no EXT2_FLAG_RW); libext2fs replays no journal on open.
    errcode_t rc = ext2fs_open2(source.name().c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0,
                                CorvantaIoManager(), &fs);
    if (rc != 0) {
        listing.error = std::string("its file system cannot be opened: ") + error_message(rc);
        return listing;
    }
    // From here on the file system is open and closed by hand at the end, so a return added in
    // between must close it as well.
    listing.opened = true;
    FolderWalk folder{fs, {}};
    rc = ext2fs_dir_iterate2(fs, EXT2_ROOT_INO, 0, nullptr, CollectEntry, &folder);
    if (rc != 0) listing.error = std::string("its top folder cannot be read: ") + error_message(rc);
    std::sort(folder.entries.begin(), folder.entries.end());
    const uint64_t blockSectors = fs->blocksize / 512;
    for (const auto& [name, ino] : folder.entries) {
        struct ext2_inode inode {};
        if (ext2fs_read_inode(fs, ino, &inode) != 0 || !LINUX_S_ISREG(inode.i_mode)) continue;
        ExtVhdFile file;
        file.name = name;
        file.size = EXT2_I_SIZE(&inode);
        BlockWalk walk{(file.size + fs->blocksize - 1) / fs->blocksize, {}};
        if (ext2fs_block_iterate3(fs, ino, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr, CollectBlock, &walk) != 0)
            continue;
        const uint64_t fileSectors = (file.size + 511) / 512;
        file.map = FileMap(walk.runs, blockSectors, fileSectors, volume);
        uint64_t volumeStart = 0;
        volume.Map(0, volumeStart);
        if (!file.map.Map(0, file.firstSector)) file.firstSector = volumeStart;
        if (fileSectors == 0 || !file.map.Map(fileSectors - 1, file.lastSector)) file.lastSector = file.firstSector;
        listing.files.push_back(std::move(file));
    }
    ext2fs_close_free(&fs);
    return listing;
}

}  // namespace corvanta
