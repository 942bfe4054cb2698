// ext2/3/4 through libext2fs, read-only through the project's I/O manager: no kernel
// mount, no journal replay.

#include <ext2fs/ext2fs.h>
#include <et/com_err.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <vector>

#include "ext/io_manager.h"
#include "files/file_system_kinds.h"

namespace corvanta {

namespace {

std::string Text(errcode_t rc) { return error_message(rc); }

std::string Range(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + "-" + std::to_string(to - 1); }

class ExtFile : public GuestFile {
public:
    ExtFile(ext2_file_t file, uint64_t size, uint64_t volumeBytes, const std::function<uint64_t()>& mappedEnd)
        : file_(file), size_(size) {
        if (size_ > volumeBytes) BoundSize(size_, volumeBytes, mappedEnd());
    }
    ~ExtFile() override { ext2fs_file_close(file_); }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return 0;
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - offset));
        unsigned int got = 0;
        errcode_t rc = ext2fs_file_llseek(file_, offset, EXT2_SEEK_SET, nullptr);
        if (rc == 0) rc = ext2fs_file_read(file_, out.data(), unsigned(want), &got);
        if (rc != 0 || got < want) {
            std::fill(out.begin() + got, out.begin() + long(want), uint8_t(0));
            Problem(Range(offset + got, offset + want) + " cannot be read (" +
                    (rc ? Text(rc) : std::string("its blocks end early")) + "): zeros there");
        }
        return want;
    }

private:
    ext2_file_t file_;
    uint64_t size_;
};

// A file whose blocks an extent tree maps, read a run of contiguous blocks at a time
// straight from the drive: libext2fs's own file reads go one block per call, which
// makes a large file several times slower to copy than the disk it lies on.
class ExtExtentFile : public GuestFile {
public:
    ExtExtentFile(ext2_filsys fs, ext2_extent_handle_t handle, uint64_t size, Drive* drive)
        : fs_(fs), handle_(handle), size_(size), drive_(drive) {
        BoundSize(size_, ext2fs_blocks_count(fs_->super) * fs_->blocksize, MappedEnd());
    }
    ~ExtExtentFile() override { ext2fs_extent_free(handle_); }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return 0;
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - offset));
        std::fill(out.begin(), out.begin() + long(want), uint8_t(0));  // holes, unwritten extents
        const uint64_t block = fs_->blocksize, end = offset + want;
        for (uint64_t at = offset; at < end;) {
            const uint64_t logical = at / block;
            ext2fs_extent extent {};
            if (!ExtentAtOrAfter(logical, extent)) break;  // a hole to the end
            if (extent.e_lblk > logical) {  // a hole up to the next extent
                at = std::max<uint64_t>(at + 1, extent.e_lblk * block);
                continue;
            }
            const uint64_t runEnd = std::min<uint64_t>(end, (uint64_t(extent.e_lblk) + extent.e_len) * block);
            if (runEnd <= at) break;  // an extent that goes nowhere
            if (!(extent.e_flags & EXT2_EXTENT_FLAGS_UNINIT)) {
                // An extent that a damaged or hostile inode points outside the volume
                // is never read as data.
                if (extent.e_pblk + extent.e_len > ext2fs_blocks_count(fs_->super)) {
                    Problem(Range(at, runEnd) + ": its extent lies past the end of the volume (block " +
                            std::to_string(extent.e_pblk) + "): zeros there");
                } else {
                    const uint64_t physical = (extent.e_pblk + (logical - extent.e_lblk)) * block + at % block;
                    const std::span<uint8_t> part = out.subspan(size_t(at - offset), size_t(runEnd - at));
                    if (const ReadResult r = drive_->ReadAt(physical, part); r.bytes < part.size()) {
                        std::fill(part.begin() + long(r.bytes), part.end(), uint8_t(0));
                        Problem(Range(at + r.bytes, runEnd) + " cannot be read from the volume: zeros there");
                    }
                }
            }
            at = runEnd;
        }
        return want;
    }

private:
    // The end of the last block its extents map.
    uint64_t MappedEnd() {
        ext2fs_extent extent {};
        if (ext2fs_extent_get(handle_, EXT2_EXTENT_LAST_LEAF, &extent) != 0) return 0;
        return (uint64_t(extent.e_lblk) + extent.e_len) * fs_->blocksize;
    }

    // The leaf extent holding `logical`, else the first after it; false when none.
    bool ExtentAtOrAfter(uint64_t logical, ext2fs_extent& extent) {
        const errcode_t rc = ext2fs_extent_goto2(handle_, 0, blk64_t(logical));
        if (rc != 0 && rc != EXT2_ET_EXTENT_NOT_FOUND) return false;
        if (ext2fs_extent_get(handle_, EXT2_EXTENT_CURRENT, &extent) != 0) return false;
        // In a hole the handle rests on the extent before it (or on none): step on.
        for (int step = 0; step < 2 && (!(extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) ||
                                        extent.e_lblk + extent.e_len <= logical);
             ++step)
            if (ext2fs_extent_get(handle_, EXT2_EXTENT_NEXT_LEAF, &extent) != 0) return false;
        return (extent.e_flags & EXT2_EXTENT_FLAGS_LEAF) && extent.e_len > 0 && extent.e_lblk + extent.e_len > logical;
    }

    ext2_filsys fs_;
    ext2_extent_handle_t handle_;
    uint64_t size_;
    Drive* drive_;
};

class ExtFileSystem : public GuestFileSystem {
public:
    ExtFileSystem(std::shared_ptr<Drive> drive, std::unique_ptr<ExtSource> source, ext2_filsys fs)
        : drive_(std::move(drive)), source_(std::move(source)), fs_(fs) {}
    ~ExtFileSystem() override { ext2fs_close_free(&fs_); }

    GuestFileSystemInfo Info() override {
        GuestFileSystemInfo info;
        ext2_super_block* s = fs_->super;
        info.type = ext2fs_has_feature_extents(s) || ext2fs_has_feature_64bit(s) || ext2fs_has_feature_flex_bg(s)
                        ? "ext4"
                        : ext2fs_has_feature_journal(s) ? "ext3" : "ext2";
        info.label.assign(reinterpret_cast<const char*>(s->s_volume_name),
                          strnlen(reinterpret_cast<const char*>(s->s_volume_name), sizeof s->s_volume_name));
        info.bytes = ext2fs_blocks_count(s) * fs_->blocksize;
        info.freeBytes = ext2fs_free_blocks_count(s) * fs_->blocksize;
        info.freeKnown = true;
        return info;
    }

    GuestEntry Top() override {
        GuestEntry top;
        top.name = "/";
        top.id = EXT2_ROOT_INO;
        Describe(EXT2_ROOT_INO, top);
        return top;
    }

    bool ListEntries(const GuestEntry& folder, bool deleted, std::vector<GuestEntry>& out, std::string& error) override {
        struct Walk {
            ExtFileSystem* self;
            std::vector<GuestEntry>* out;
        } walk{this, &out};
        const int flags = deleted ? DIRENT_FLAG_INCLUDE_REMOVED : 0;
        errcode_t rc = ext2fs_dir_iterate2(
            fs_, ext2_ino_t(folder.id), flags, nullptr,
            [](ext2_ino_t, int entry, ext2_dir_entry* dirent, int, int, char*, void* data) -> int {
                auto* w = static_cast<Walk*>(data);
                // Only the folder's own first two entries are "." and ".."; another
                // entry of that name is a guest's file, made safe when copied.
                if (entry == DIRENT_DOT_FILE || entry == DIRENT_DOT_DOT_FILE || dirent->inode == 0) return 0;
                GuestEntry e;
                e.name.assign(dirent->name, size_t(ext2fs_dirent_name_len(dirent)));
                e.id = dirent->inode;
                e.deleted = entry == DIRENT_DELETED_FILE;
                w->self->Describe(dirent->inode, e);
                w->out->push_back(std::move(e));
                return 0;
            },
            &walk);
        if (rc != 0) {
            error = "the folder " + folder.name + " cannot be read: " + Text(rc);
            return false;
        }
        return true;
    }

    std::unique_ptr<GuestFile> OpenEntry(const GuestEntry& entry, const std::string& stream, std::string& error) override {
        if (!stream.empty()) {
            error = "ext file systems keep no named streams";
            return nullptr;
        }
        const ext2_ino_t ino = ext2_ino_t(entry.id);
        ext2_inode inode {};
        if (const errcode_t rc = ext2fs_read_inode(fs_, ino, &inode); rc != 0) {
            error = entry.name + " cannot be opened: " + Text(rc);
            return nullptr;
        }
        ext2_extent_handle_t extents = nullptr;
        if ((inode.i_flags & EXT4_EXTENTS_FL) && !(inode.i_flags & EXT4_INLINE_DATA_FL) &&
            ext2fs_extent_open2(fs_, ino, nullptr, &extents) == 0)  // the handle keeps the inode it is given: its own
            return std::make_unique<ExtExtentFile>(fs_, extents, EXT2_I_SIZE(&inode), drive_.get());
        ext2_file_t file = nullptr;
        errcode_t rc = ext2fs_file_open(fs_, ino, 0, &file);
        if (rc != 0) {
            error = entry.name + " cannot be opened: " + Text(rc);
            return nullptr;
        }
        // The end of the last block its block map (or inline data) holds.
        auto mappedEnd = [&]() -> uint64_t {
            if (inode.i_flags & EXT4_INLINE_DATA_FL) return std::min<uint64_t>(EXT2_I_SIZE(&inode), 60);
            e2_blkcnt_t last = -1;
            ext2fs_block_iterate3(
                fs_, ino, BLOCK_FLAG_DATA_ONLY | BLOCK_FLAG_READ_ONLY, nullptr,
                [](ext2_filsys, blk64_t*, e2_blkcnt_t count, blk64_t, int, void* data) -> int {
                    auto* end = static_cast<e2_blkcnt_t*>(data);
                    *end = std::max(*end, count);
                    return 0;
                },
                &last);
            return uint64_t(last + 1) * fs_->blocksize;
        };
        return std::make_unique<ExtFile>(file, EXT2_I_SIZE(&inode), ext2fs_blocks_count(fs_->super) * fs_->blocksize,
                                         mappedEnd);
    }

private:
    void Describe(ext2_ino_t ino, GuestEntry& e) {
        ext2_inode_large inode {};
        if (ino > fs_->super->s_inodes_count) {
            e.problem = "its inode number " + std::to_string(ino) + " is past the file system's last";
            return;
        }
        if (errcode_t rc = ext2fs_read_inode_full(fs_, ino, reinterpret_cast<ext2_inode*>(&inode), sizeof inode); rc != 0) {
            e.problem = "its inode " + std::to_string(ino) + " cannot be read (" + Text(rc) + ")";
            return;
        }
        const uint16_t mode = inode.i_mode;
        e.type = LINUX_S_ISDIR(mode)   ? EntryType::kFolder
                 : LINUX_S_ISREG(mode) ? EntryType::kFile
                 : LINUX_S_ISLNK(mode) ? EntryType::kLink
                                       : EntryType::kOther;
        const bool special = LINUX_S_ISCHR(mode) || LINUX_S_ISBLK(mode) || LINUX_S_ISFIFO(mode) || LINUX_S_ISSOCK(mode);
        if (e.type == EntryType::kOther && !special && !e.deleted)
            e.problem = "its inode " + std::to_string(ino) + " is of no known type (mode " + std::to_string(mode) + ")";
        e.size = EXT2_I_SIZE(&inode);
        e.modified = int64_t(inode.i_mtime) | (inode.i_extra_isize >= 24 ? int64_t(inode.i_mtime_extra & 3) << 32 : 0);
        e.accessed = int64_t(inode.i_atime) | (inode.i_extra_isize >= 24 ? int64_t(inode.i_atime_extra & 3) << 32 : 0);
        if (e.type == EntryType::kLink) e.linkTarget = LinkTarget(ino, reinterpret_cast<ext2_inode*>(&inode));
    }

    std::string LinkTarget(ext2_ino_t ino, ext2_inode* inode) {
        const uint64_t size = EXT2_I_SIZE(inode);
        if (size == 0 || size > 4096) return {};
        if (ext2fs_is_fast_symlink(inode))
            return std::string(reinterpret_cast<const char*>(inode->i_block), strnlen(reinterpret_cast<const char*>(inode->i_block), size_t(size)));
        ext2_file_t file = nullptr;
        if (ext2fs_file_open(fs_, ino, 0, &file) != 0) return {};
        std::string target(size_t(size), '\0');
        unsigned int got = 0;
        ext2fs_file_read(file, target.data(), unsigned(size), &got);
        ext2fs_file_close(file);
        target.resize(got);
        return target;
    }

    std::shared_ptr<Drive> drive_;
    std::unique_ptr<ExtSource> source_;
    ext2_filsys fs_;
};

}  // namespace

std::unique_ptr<GuestFileSystem> OpenExtFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    auto source = std::make_unique<ExtSource>(drive.get(), ImageMap::Contiguous(0));
    ext2_filsys fs = nullptr;
    errcode_t rc = ext2fs_open2(source->name().c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0,
                                CorvantaIoManager(), &fs);
    if (rc != 0) {
        why = std::string("its ext file system cannot be opened: ") + Text(rc);
        return nullptr;
    }
    return std::make_unique<ExtFileSystem>(std::move(drive), std::move(source), fs);
}

}  // namespace corvanta
