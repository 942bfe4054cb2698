// XFS, the root of the RHEL family's guests, through libfsxfs over a libbfio handle
// whose reads are the project's disk reader's.

#include "ext/xfs_volume.h"

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <vector>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {
// One open file's contents. It takes over the library entry it is given and frees it when it goes.
// Reads on the entry go through the volume and handle that XfsFileSystem holds, so an XfsFile has
// to be gone before that object is.
class XfsFile : public GuestFile {
public:
    XfsFile(libfsxfs_file_entry_t* entry, uint64_t volumeBytes, const std::function<uint64_t()>& mappedEnd) : entry_(entry) {
        size64_t size = 0;
        libfsxfs_file_entry_get_size(entry_, &size, nullptr);
        size_ = size;
        // mappedEnd() reads the inode again from the drive, so it is called only for a size larger
        // than the whole volume. With an unread superblock volumeBytes is 0, and every file that
        // is not empty takes this path.
        if (size_ > volumeBytes) BoundSize(size_, volumeBytes, mappedEnd());
    }
    ~XfsFile() override { libfsxfs_file_entry_free(&entry_, nullptr); }
    uint64_t Size() const override { return size_; }
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return 0;
        // Bounded by the size kept here, not the library's, so a size cut down in the constructor
        // also limits reads.
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - offset));
        libfsxfs_error_t* failure = nullptr;
        ssize_t got = libfsxfs_file_entry_read_buffer_at_offset(entry_, out.data(), want, off64_t(offset), &failure);
        if (got < ssize_t(want)) {
            // A failed read gives -1, which counts as nothing read. With want 4096 at offset 8192
            // and got 1024, the buffer is zeroed from 1024 and the problem names bytes 9216-12287.
            const size_t from = size_t(std::max<ssize_t>(got, 0));
            std::fill(out.begin() + long(from), out.begin() + long(want), uint8_t(0));
            const std::string why = XfsErrorText(failure);
            Problem("bytes " + std::to_string(offset + from) + "-" + std::to_string(offset + want - 1) + " cannot be read (" +
                    (why.empty() ? std::string("its blocks end early") : why) + "): zeros there");
        } else if (failure) {
            // The library can leave an error behind a full read. XfsErrorText, which frees it on
            // the short path, is not called here.
            libfsxfs_error_free(&failure);
        }
        // Zero-filled bytes count as read, so a caller goes on past a damaged block and learns of
        // it from the recorded problem, not from a short count.
        return want;
    }

private:
    libfsxfs_file_entry_t* entry_;
    uint64_t size_ = 0;
};

class XfsFileSystem : public GuestFileSystem {
public:
    // Takes over handle and volume. The drive is kept as well, because the superblock and raw
    // inodes are read from it directly, beside the library.
    XfsFileSystem(libbfio_handle_t* handle, libfsxfs_volume_t* volume, std::shared_ptr<Drive> drive)
        : handle_(handle), volume_(volume), drive_(std::move(drive)) {
        // Read once: every entry listed looks at it (its inode's place, big times).
        superRead_ = drive_->ReadAt(0, super_).bytes == super_.size();
    }
    ~XfsFileSystem() override {
        // The volume reads through the handle, so it is closed and freed first. drive_ is a member
        // and is let go only after this body has run.
        libfsxfs_volume_close(volume_, nullptr);
        libfsxfs_volume_free(&volume_, nullptr);
        libbfio_handle_free(&handle_, nullptr);
    }

    GuestFileSystemInfo Info() override {
        GuestFileSystemInfo info;
        info.type = "XFS";
        size_t size = 0;
        // The size counts the closing NUL, so 1 means an empty label.
        if (libfsxfs_volume_get_utf8_label_size(volume_, &size, nullptr) == 1 && size > 1 && size < 256) {
            std::vector<uint8_t> label(size);
            if (libfsxfs_volume_get_utf8_label(volume_, label.data(), size, nullptr) == 1)
                info.label.assign(reinterpret_cast<const char*>(label.data()));
        }
        // Its size and free blocks, from the superblock (blocksize, dblocks, fdblocks).
        const std::array<uint8_t, 512>& super = super_;
        if (superRead_ && std::memcmp(super.data(), "XFSB", 4) == 0) {
            const uint64_t block = ReadBe32(super, 4);
            info.bytes = ReadBe64(super, 8) * block;
            info.freeBytes = ReadBe64(super, 144) * block;
            info.freeKnown = true;
        }
        info.deletedSupported = false;
        return info;
    }

    // Never fails outright: a root that cannot be read still gives an entry named "/", with the
    // reason in its problem. When it can be read, Describe sets the id by which ListEntries finds
    // the folder again.
    GuestEntry Top() override {
        GuestEntry top;
        top.name = "/";
        top.type = EntryType::kFolder;
        libfsxfs_file_entry_t* root = nullptr;
        libfsxfs_error_t* failure = nullptr;
        if (libfsxfs_volume_get_root_directory(volume_, &root, &failure) == 1 && root) {
            Describe(root, top);
            libfsxfs_file_entry_free(&root, nullptr);
        } else {
            top.problem = "its top folder cannot be read: " + XfsErrorText(failure);
        }
        // Called for its freeing alone, since an error may be set even when the root was returned.
        XfsErrorText(failure);
        return top;
    }

    // The folder is found again by its inode number; its name serves only the error texts. Entries
    // are added to whatever out already holds. The unnamed flag is ignored, in line with
    // deletedSupported being false in Info.
    bool ListEntries(const GuestEntry& folder, bool, std::vector<GuestEntry>& out, std::string& error) override {
        libfsxfs_file_entry_t* entry = EntryOf(folder, error);
        if (!entry) return false;
        int count = 0;
        libfsxfs_error_t* failure = nullptr;
        if (libfsxfs_file_entry_get_number_of_sub_file_entries(entry, &count, &failure) != 1) {
            error = folder.name + " is not a folder that can be read: " + XfsErrorText(failure);
            libfsxfs_file_entry_free(&entry, nullptr);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            libfsxfs_file_entry_t* child = nullptr;
            GuestEntry e;
            if (libfsxfs_file_entry_get_sub_file_entry_by_index(entry, i, &child, &failure) != 1 || !child) {
                // Still an entry of the folder: said, never dropped.
                e.name = "entry-" + std::to_string(i) + ".unreadable";
                e.problem = "entry " + std::to_string(i) + " of the folder cannot be read: " + XfsErrorText(failure);
                out.push_back(std::move(e));
                continue;
            }
            size_t size = 0;
            // A name outside these bounds stays empty here and is replaced below, so the entry is
            // still listed.
            if (libfsxfs_file_entry_get_utf8_name_size(child, &size, nullptr) == 1 && size > 0 && size <= 1024) {
                std::vector<uint8_t> name(size);
                if (libfsxfs_file_entry_get_utf8_name(child, name.data(), size, nullptr) == 1)
                    e.name.assign(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), size));
            }
            // Has to come before the made-up name, which uses the id set here: inode 131 becomes
            // "inode-131.unreadable-name".
            Describe(child, e);
            libfsxfs_file_entry_free(&child, nullptr);
            // A name the library cannot give (too long, or not text): the entry keeps a made one.
            if (e.name.empty()) e.name = "inode-" + std::to_string(e.id) + ".unreadable-name";
            out.push_back(std::move(e));
        }
        libfsxfs_file_entry_free(&entry, nullptr);
        return true;
    }

    std::unique_ptr<GuestFile> OpenEntry(const GuestEntry& entry, const std::string& stream, std::string& error) override {
        if (!stream.empty()) {
            error = "XFS keeps no named streams";
            return nullptr;
        }
        libfsxfs_file_entry_t* file = EntryOf(entry, error);
        if (!file) return nullptr;
        const uint64_t id = entry.id;
        // The XfsFile now owns the entry. The lambda holds id by reference, which works because
        // the constructor calls it at once and does not store it; keeping it longer would leave a
        // dangling reference.
        return std::make_unique<XfsFile>(file, VolumeBytes(), [&] { return MappedEnd(id); });
    }

private:
    // The caller owns the entry returned and must free it or hand it on. On null, error is set;
    // when the library gives no reason, the text says that there is no such inode.
    libfsxfs_file_entry_t* EntryOf(const GuestEntry& entry, std::string& error) {
        libfsxfs_file_entry_t* file = nullptr;
        libfsxfs_error_t* failure = nullptr;
        const int rc = libfsxfs_volume_get_file_entry_by_inode(volume_, entry.id, &file, &failure);
        const std::string reason = XfsErrorText(failure);  // frees it whatever the outcome
        if (rc != 1 || !file) {
            error = entry.name + " cannot be read: " + (reason.empty() ? "no inode " + std::to_string(entry.id) : reason);
            return nullptr;
        }
        return file;
    }

    // Gives 0 when the superblock could not be read, so callers must not take 0 for a real size.
    uint64_t VolumeBytes() {
        const std::array<uint8_t, 512>& super = super_;
        if (!superRead_) return 0;
        return ReadBe64(super, 8) * ReadBe32(super, 4);
    }

    // The inode `id` as it lies on the volume, with the block size; false when it cannot be had.
    bool ReadInode(uint64_t id, std::vector<uint8_t>& inode, uint32_t& blockSize) {
        const std::array<uint8_t, 512>& super = super_;
        if (!superRead_) return false;
        blockSize = ReadBe32(super, 4);
        const uint32_t agBlocks = ReadBe32(super, 84);
        const uint16_t inodeSize = ReadBe16(super, 104);
        const uint8_t inodesPerBlockLog = super[123], agBlocksLog = super[124];
        // At least 176 bytes keeps the fixed offsets read by MappedEnd and InodeTimes inside the
        // buffer. The two logs add up to 56 at most, so the 64-bit shift below is defined and
        // agInodes is never 0.
        if (inodeSize < 176 || inodeSize > 2048 || inodesPerBlockLog > 16 || agBlocksLog > 40) return false;
        const uint64_t agInodes = uint64_t(1) << (agBlocksLog + inodesPerBlockLog);
        const uint64_t ag = id / agInodes, agInode = id % agInodes;
        // Inode numbers give each group a power of two of blocks, while groups lie agBlocks apart.
        // With agBlocks 50000, logs 16 and 3, 512-byte inodes and 4096-byte blocks, inode 524419
        // is group 1, inode 131 in it: block 50000 + 16 = 50016, slot 3, byte 204867072.
        const uint64_t block = ag * agBlocks + (agInode >> inodesPerBlockLog);
        const uint64_t at = block * blockSize + (agInode & ((uint64_t(1) << inodesPerBlockLog) - 1)) * inodeSize;
        inode.resize(inodeSize);
        // The "IN" mark refuses a place that holds no inode. The buffer is resized even on
        // failure, so only the result tells whether it can be used.
        return drive_->ReadAt(at, inode).bytes == inode.size() && inode[0] == 'I' && inode[1] == 'N';
    }

    // The end of the last block the inode's data fork maps: its extent list read where
    // it lies in the inode; a fork kept as a B+tree is bounded by the volume.
    uint64_t MappedEnd(uint64_t id) {
        std::vector<uint8_t> inode;
        uint32_t block = 0;
        if (!ReadInode(id, inode, block)) return 0;
        const uint8_t version = inode[4], format = inode[5];
        // The data fork starts after the core and ends where the attribute fork begins, a distance
        // kept in units of 8 bytes. In a 512-byte version 3 inode, a value of 24 ends it at 176 +
        // 192 = 368; 0 means no attribute fork, so it runs to 512.
        const size_t core = version >= 3 ? 176 : 100, forkOffset = size_t(inode[82]) * 8;
        const size_t forkEnd = forkOffset ? std::min(inode.size(), core + forkOffset) : inode.size();
        if (format == 1) return forkEnd - core;  // data kept inside the inode
        if (format != 2) return VolumeBytes();
        const uint64_t extents = ReadBe32(inode, 76);
        uint64_t end = 0;
        // The count comes from the disk, so the fork's end stops the loop too: a fork of 336 bytes
        // holds 21 extents, whatever the count says.
        for (uint64_t i = 0; i < extents && core + (i + 1) * 16 <= forkEnd; ++i) {
            const XfsExtent e = DecodeXfsExtent(std::span<const uint8_t>(inode).subspan(size_t(core + i * 16), 16));
            // Measured in the file, not on the volume, so holes before an extent count: file block
            // 10 with 4 blocks of 4096 ends at 57344. The maximum is taken so that the order of
            // the extents does not matter.
            end = std::max(end, (e.fileBlock + e.count) * block);
        }
        return end;
    }

    // Times from the inode itself: libfsxfs reads the big timestamps of newer XFS
    // (nanoseconds since 1901, the "bigtime" feature) as the older seconds and
    // nanoseconds, which gives wrong dates.
    void InodeTimes(GuestEntry& e) {
        // Checked first because it needs no read: without the feature, listing a folder costs no
        // extra inode read per entry.
        if (!superRead_ || !(ReadBe32(super_, 216) & 0x8)) return;  // no big times
        std::vector<uint8_t> inode;
        uint32_t block = 0;
        if (!ReadInode(e.id, inode, block)) return;
        if (!(ReadBe64(inode, 120) & (1u << 3))) return;  // this inode keeps the older form
        // Moves the start from 1901 to 1970 by taking off 2^31 seconds: a stored 3847483648
        // seconds' worth of nanoseconds gives 1700000000.
        auto seconds = [&](size_t offset) { return int64_t(ReadBe64(inode, offset) / 1000000000ull) - (int64_t(1) << 31); };
        e.accessed = seconds(32);
        e.modified = seconds(40);
    }

    // Fills an entry from the library's view of the inode, leaving the name to the caller. Values
    // the library cannot give mostly keep their defaults, so a damaged inode still yields an
    // entry.
    void Describe(libfsxfs_file_entry_t* entry, GuestEntry& e) {
        uint16_t mode = 0;
        libfsxfs_file_entry_get_file_mode(entry, &mode, nullptr);
        e.type = (mode & 0170000) == 0040000   ? EntryType::kFolder
                 : (mode & 0170000) == 0100000 ? EntryType::kFile
                 : (mode & 0170000) == 0120000 ? EntryType::kLink
                                               : EntryType::kOther;
        const uint16_t kind = mode & 0170000;
        // Character and block devices, pipes and sockets are valid though they show as kOther. If
        // the mode could not be read it stays 0, which is none of these and is reported here.
        if (e.type == EntryType::kOther && kind != 0020000 && kind != 0060000 && kind != 0010000 && kind != 0140000)
            e.problem = "its inode is of no known type (mode " + std::to_string(mode) + ")";
        size64_t size = 0;
        libfsxfs_file_entry_get_size(entry, &size, nullptr);
        // The size as the inode claims it; it is checked against the volume only when the file is
        // opened.
        e.size = size;
        int64_t time = 0;
        if (libfsxfs_file_entry_get_modification_time(entry, &time, nullptr) == 1) e.modified = time / 1000000000;
        if (libfsxfs_file_entry_get_access_time(entry, &time, nullptr) == 1) e.accessed = time / 1000000000;
        uint64_t inode = 0;
        if (libfsxfs_file_entry_get_inode_number(entry, &inode, nullptr) == 1) {
            e.id = inode;
            // After the library's times, because it overwrites them for inodes with big timestamps
            // and otherwise leaves them alone.
            InodeTimes(e);
        }
        if (e.type == EntryType::kLink) {
            size_t length = 0;
            if (libfsxfs_file_entry_get_utf8_symbolic_link_target_size(entry, &length, nullptr) == 1 && length > 0 &&
                length <= 4096) {
                std::vector<uint8_t> target(length);
                if (libfsxfs_file_entry_get_utf8_symbolic_link_target(entry, target.data(), length, nullptr) == 1)
                    e.linkTarget.assign(reinterpret_cast<const char*>(target.data()));
            }
        }
    }

    libbfio_handle_t* handle_;
    libfsxfs_volume_t* volume_;
    std::shared_ptr<Drive> drive_;
    std::array<uint8_t, 512> super_{};
    // False after a short read, when super_ may be incomplete. Each use of super_ checks this
    // first.
    bool superRead_ = false;
};

}  // namespace

// Null, with the reason in why, when the volume does not open. On success the returned object owns
// the handle and the volume; drive is moved only after OpenXfsVolume has used it.
std::unique_ptr<GuestFileSystem> OpenXfsFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    libbfio_handle_t* handle = nullptr;
    libfsxfs_volume_t* volume = nullptr;
    if (!OpenXfsVolume(drive, handle, volume, why)) return nullptr;
    return std::make_unique<XfsFileSystem>(handle, volume, std::move(drive));
}

}  // namespace corvanta

