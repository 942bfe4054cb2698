/*
 * Lists the top folder of an ext volume and gives each regular file it can read a map from file
 * sectors to drive sectors. ListExtFiles passes a volume that begins as XFS to the XFS lister;
 * otherwise it opens the file system through libext2fs, gathers and sorts the names, reads each
 * inode, collects its block runs in a BlockWalk and hands them to FileMap. On a cancel the
 * callbacks only set a flag and abort; the exception is thrown once the library has returned. An
 * entry that cannot be read goes to the failures and the loop moves on.
 */
#include "ext/repository_files.h"

#include <algorithm>
#include <cstring>
#include <ext2fs/ext2fs.h>

#include "ext/file_map.h"
#include "ext/io_manager.h"
#include "ext/xfs_repository_files.h"

namespace corvanta {

namespace {

// Far more than a top folder of a real repository holds.
constexpr size_t kMaxFiles = 65536;
// How many blocks or directory entries pass between two looks at the cancel flag.
constexpr uint64_t kCheckEvery = 4096;

struct BlockWalk {
    uint64_t blocksInFile;
    std::vector<BlockRun> runs;
    const CancelFlag* cancel;
    uint64_t seen = 0;
    bool cancelled = false;

    // Clips to the file's length, then joins with the last run only if both the file side and the
    // disk side continue it. After {0, 100, 5}, file block 5 at block 105 gives {0, 100, 6}; at
    // block 200 it starts a new run. Block 0 means a hole and is left to FileMap.
    void Add(uint64_t fileBlock, uint64_t fsBlock, uint64_t count) {
        if (fileBlock >= blocksInFile || fsBlock == 0 || count == 0) return;
        count = std::min(count, blocksInFile - fileBlock);
        if (!runs.empty()) {
            BlockRun& last = runs.back();
            if (last.fileBlock + last.count == fileBlock && last.fsBlock + last.count == fsBlock) {
                last.count += count;
                return;
            }
        }
        runs.push_back({fileBlock, fsBlock, count});
    }
    bool Stop() {
        // Looks at the flag on calls 4096, 8192 and so on. Once set, `cancelled` stays set, so the
        // caller can still see it after the library has unwound.
        if (++seen % kCheckEvery == 0 && cancel && cancel->load(std::memory_order_relaxed)) cancelled = true;
        return cancelled;
    }
};

int CollectBlock(ext2_filsys, blk64_t* block, e2_blkcnt_t index, blk64_t, int, void* context) {
    auto* walk = static_cast<BlockWalk*>(context);
    if (walk->Stop()) return BLOCK_ABORT;
    if (index >= 0) walk->Add(uint64_t(index), *block, 1);
    return 0;
}

// An extent-mapped file through the extent tree, which (unlike the block iterator)
// says which extents are allocated but were never written: those read as zeros,
// as the kernel reads them, so they are holes here.
errcode_t CollectExtents(ext2_filsys fs, ext2_ino_t ino, struct ext2_inode& inode, BlockWalk& walk) {
    ext2_extent_handle_t handle = nullptr;
    errcode_t rc = ext2fs_extent_open2(fs, ino, &inode, &handle);
    if (rc != 0) return rc;
    struct ext2fs_extent extent {};
    rc = ext2fs_extent_get(handle, EXT2_EXTENT_ROOT, &extent);
    while (rc == 0) {
        // Leaves rc at 0, so a cancelled walk returns success with a partial list: the caller must
        // test walk.cancelled before it uses the runs.
        if (walk.Stop()) break;
        // The walk also passes through the tree's inner nodes, whose lengths span whole subtrees;
        // without the leaf test they would be added as data.
        if ((extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) && !(extent.e_flags & EXT2_EXTENT_FLAGS_UNINIT))
            walk.Add(extent.e_lblk, extent.e_pblk, extent.e_len);
        rc = ext2fs_extent_get(handle, EXT2_EXTENT_NEXT, &extent);
    }
    ext2fs_extent_free(handle);
    return rc == EXT2_ET_EXTENT_NO_NEXT ? 0 : rc;
}

struct FolderWalk {
    ext2_filsys fs;
    std::vector<std::pair<std::string, ext2_ino_t>> entries;
    const CancelFlag* cancel;
    uint64_t seen = 0;
    bool cancelled = false;
};

int CollectEntry(ext2_ino_t, int, struct ext2_dir_entry* entry, int, int, char*, void* context) {
    auto* walk = static_cast<FolderWalk*>(context);
    if (++walk->seen % kCheckEvery == 0 && walk->cancel && walk->cancel->load(std::memory_order_relaxed)) {
        walk->cancelled = true;
        return DIRENT_ABORT;
    }
    if (walk->entries.size() >= kMaxFiles) return DIRENT_ABORT;
    int length = ext2fs_dirent_name_len(entry);
    // A directory entry's name has no terminating zero, so it is cut by its stored length.
    std::string name(entry->name, size_t(std::max(length, 0)));
    if (name != "." && name != "..") walk->entries.push_back({name, entry->inode});
    return 0;
}

// Closes the file system however the listing ends (a cancel throws).
struct OpenFileSystem {
    ext2_filsys fs = nullptr;
    ~OpenFileSystem() {
        if (fs) ext2fs_close_free(&fs);
    }
};

}  // namespace

namespace {

// A repository volume that holds a file system read neither as ext nor as XFS: its
// name and how to read it, for a person.
std::string ForeignFileSystemText(Drive* drive, const ImageMap& volume) {
    uint8_t btrfs[512];
    const char* name = nullptr;
    // The btrfs superblock lies 64 KiB into the volume (sector 128 * 512 = 65536) with its magic
    // 64 bytes further in.
    if (volume.ReadSector(drive, 128, btrfs) == 0 && std::memcmp(btrfs + 64, "_BHRfS_M", 8) == 0)
        name = "btrfs";
    if (!name) return {};
    std::string text = std::string("its volume holds an ") + name +
                       " file system, not ext, which Corvanta does not read in place: mount the volume read-only with "
                       "the system's driver and give the mounted folder to --drive (a folder of VHD files is read as a "
                       "repository)";
    uint64_t start = 0;
    // One loop offset can only describe a volume that lies in one piece, so the command is left
    // out otherwise. A start at sector 2048 gives offset=1048576.
    if (volume.Runs().size() == 1 && volume.Map(0, start))
        text += "; the volume is one run from drive byte " + std::to_string(start * 512) +
                ", so for example: mount -o ro" +
                ",loop,offset=" + std::to_string(start * 512) + " " +
                drive->Path() + " /mnt/sr";
    return text;
}

}  // namespace

ExtListing ListExtFiles(Drive* drive, const ImageMap& volume, const CancelFlag* cancel) {
    // A repository made with XFS keeps the EXT name: its files are read the same way.
    if (HoldsXfs(drive, volume)) {
        ExtListing listing = ListXfsFiles(drive, volume, cancel);
        listing.xfs = true;
        return listing;
    }
    ExtListing listing;
    ExtSource source(drive, volume);
    // Declared after `source` so that it is destroyed first: the file system is closed while its
    // source still exists.
    OpenFileSystem opened;
    // Read-only (no EXT2_FLAG_RW); libext2fs replays no journal on open.
    errcode_t rc = ext2fs_open2(source.name().c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0,
                                CorvantaIoManager(), &opened.fs);
    if (rc != 0) {
        opened.fs = nullptr;
        listing.errorSector = source.TakeUnreadable();
        // A sector that failed to read already explains the error, so another file system is
        // looked for only when there is none.
        std::string foreign = listing.errorSector ? std::string() : ForeignFileSystemText(drive, volume);
        listing.error = foreign.empty() ? std::string("its file system cannot be opened: ") + error_message(rc) : foreign;
        return listing;
    }
    ext2_filsys fs = opened.fs;
    listing.opened = true;
    FolderWalk folder{fs, {}, cancel};
    rc = ext2fs_dir_iterate2(fs, EXT2_ROOT_INO, 0, nullptr, CollectEntry, &folder);
    if (folder.cancelled) CancelCheckpoint(*cancel);
    // Does not return: the entries gathered before the error are still listed, so `error` and
    // `files` can both be filled.
    if (rc != 0) {
        listing.error = std::string("its top folder cannot be read: ") + error_message(rc);
        listing.errorSector = source.TakeUnreadable();
    }
    std::sort(folder.entries.begin(), folder.entries.end());
    const uint64_t blockSectors = fs->blocksize / 512;
    for (const auto& [name, ino] : folder.entries) {
        if (cancel) CancelCheckpoint(*cancel);
        auto failed = [&, &name = name](const char* what, errcode_t code) {
            listing.failures.push_back({name, source.TakeUnreadable(), std::string(what) + ": " + error_message(code)});
        };
        // The result is dropped on purpose, so that a sector noted earlier is not blamed on this
        // entry.
        source.TakeUnreadable();
        struct ext2_inode inode {};
        if (errcode_t code = ext2fs_read_inode(fs, ino, &inode); code != 0) {
            failed("its inode cannot be read", code);
            continue;
        }
        if (LINUX_S_ISDIR(inode.i_mode)) {
            if (name != "lost+found") listing.folders.push_back(name);
            continue;
        }
        if (!LINUX_S_ISREG(inode.i_mode)) {
            listing.otherEntries.push_back(name);
            continue;
        }
        ExtFile file;
        file.name = name;
        file.size = EXT2_I_SIZE(&inode);
        // Rounds up: 5000 bytes in 4096-byte blocks is 2 blocks. Blocks allocated beyond the
        // file's size are refused by Add against this bound.
        BlockWalk walk{(file.size + fs->blocksize - 1) / fs->blocksize, {}, cancel};
        errcode_t code = (inode.i_flags & EXT4_EXTENTS_FL)
                             ? CollectExtents(fs, ino, inode, walk)
                             : ext2fs_block_iterate3(fs, ino, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                                     CollectBlock, &walk);
        if (walk.cancelled) CancelCheckpoint(*cancel);
        if (code != 0) {
            failed("its block map cannot be read", code);
            continue;
        }
        const uint64_t fileSectors = (file.size + 511) / 512;
        file.map = FileMap(std::move(walk.runs), blockSectors, fileSectors, volume);
        uint64_t volumeStart = 0;
        volume.Map(0, volumeStart);
        if (!file.map.Map(0, file.firstSector)) file.firstSector = volumeStart;
        // The zero test comes first because fileSectors - 1 would wrap for an empty file. A last
        // sector in a hole falls back to firstSector.
        if (fileSectors == 0 || !file.map.Map(fileSectors - 1, file.lastSector)) file.lastSector = file.firstSector;
        listing.files.push_back(std::move(file));
    }
    return listing;
}

}  // namespace corvanta
