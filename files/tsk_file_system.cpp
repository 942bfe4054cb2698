// NTFS, FAT, exFAT, HFS+ and ISO 9660 through The Sleuth Kit's library, over the
// project's disk reader (tsk_img_open_external). The reader gives zeros for what
// cannot be read (the library gives up a whole read on one failed sector) and
// records it, so a file touching it can be named.

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// The callbacks cast the library's pointer back to this struct, which works only while `info` is
// its first member.
struct Image {
    TSK_IMG_INFO info;  // first: the library sees only this
    std::shared_ptr<Drive> drive;
};

// A negative result is the library's sign for a failed read; a short count is passed on as it is.
ssize_t ReadImage(TSK_IMG_INFO* img, TSK_OFF_T offset, char* buffer, size_t length) {
    auto* image = reinterpret_cast<Image*>(img);
    if (offset < 0) return -1;
    ReadResult r = image->drive->ReadAt(uint64_t(offset), std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), length));
    return ssize_t(r.bytes);
}

// Runs when the library closes the image, so once tsk_img_open_external has succeeded an Image
// must be freed by tsk_img_close and not by hand.
void CloseImage(TSK_IMG_INFO* img) { delete reinterpret_cast<Image*>(img); }
void ImageStat(TSK_IMG_INFO*, FILE*) {}

// UTF-16LE to UTF-8, a unit at a time (a lone surrogate becomes U+FFFD).
std::string Utf8OfUtf16(Bytes b) {
    std::string out;
    // An odd last byte is left out, as a unit needs both of its bytes.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        uint32_t c = ReadLe16(b, i);
        // The low half needs two more bytes after this unit. A high surrogate at the very end
        // fails this test and is replaced in the branch further down.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < b.size()) {
            uint32_t low = ReadLe16(b, i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of `i` uses
                // up the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Only this unit is replaced; the next one is not consumed and gets its own turn.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The lead byte tells the length and each further byte carries six bits: U+00E9 becomes
        // 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            out += {char(0xF0 | c >> 18), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                    char(0x80 | (c & 0x3F))};
    }
    return out;
}

// `to` is exclusive and must lie above `from`: 0 and 512 give "bytes 0-511".
std::string Range(uint64_t from, uint64_t to) { return "bytes " + std::to_string(from) + "-" + std::to_string(to - 1); }

// An NTFS reparse point's target: a symbolic link's or a junction's substitute name,
// without the "\??\" of an absolute one.
std::string ReparseTarget(Bytes data) {
    const uint32_t tag = ReadLe32(data, 0);
    const bool symlink = tag == 0xA000000C, junction = tag == 0xA0000003;
    if (!symlink && !junction) return {};
    // The name's offset counts from the path buffer, which starts at byte 16 in a junction and at
    // 20 in a symbolic link, as the latter has four bytes of flags before it.
    const size_t base = symlink ? 20 : 16;
    const uint16_t offset = ReadLe16(data, 8), length = ReadLe16(data, 10);
    // Offset and length are whatever the disk holds, so they are checked before the span is cut.
    // An empty result tells the caller that there is no target.
    if (size_t(base) + offset + length > data.size()) return {};
    std::string target = Utf8OfUtf16(data.subspan(base + offset, length));
    if (target.rfind("\\??\\", 0) == 0) target = target.substr(4);
    std::replace(target.begin(), target.end(), '\\', '/');
    return target;
}

// The bytes an attribute's runs map, from its first run to the end of its last
// (sparse runs count: they are the file's holes); a resident attribute maps its size.
uint64_t MappedEnd(const TSK_FS_ATTR* attr, uint64_t blockSize) {
    if (!(attr->flags & TSK_FS_ATTR_NONRES)) return attr->size > 0 ? uint64_t(attr->size) : 0;
    uint64_t end = 0;
    int runs = 0;
    // The cap of 1,048,576 runs ends a list that loops. Filler runs stand for places whose real
    // run was not found, so they do not count as mapped. With blocks of 4096 bytes, a run of 4 at
    // offset 8 ends at 49,152.
    for (const TSK_FS_ATTR_RUN* run = attr->nrd.run; run && runs < (1 << 20); run = run->next, ++runs)
        if (!(run->flags & TSK_FS_ATTR_RUN_FLAG_FILLER)) end = std::max<uint64_t>(end, (uint64_t(run->offset) + run->len) * blockSize);
    return end;
}

// One attribute of a file, read as its content. It owns `file_`, and `attr_` lives inside that
// file, so the two go together. For an empty file both are null and the size stays 0, which makes
// ReadAt return before it touches them. The file system it came from must stay open while it is
// read.
class TskFile : public GuestFile {
public:
    // `deleted` silences just the message about a cluster chain that ends early; reads that fail
    // are still noted.
    TskFile(TSK_FS_FILE* file, const TSK_FS_ATTR* attr, uint64_t volumeBytes, bool deleted)
        : file_(file), attr_(attr), deleted_(deleted) {
        if (!attr_) return;
        size_ = attr_->size > 0 ? uint64_t(attr_->size) : 0;
        // Runs are counted in blocks of the file system; 512 is taken when the attribute leads to
        // none.
        const uint64_t block = attr_->fs_file && attr_->fs_file->fs_info ? attr_->fs_file->fs_info->block_size : 512;
        const uint64_t mapped = MappedEnd(attr_, block);
        BoundSize(size_, volumeBytes, mapped);
        // A chain that ends (or loops, and so was cut) before the file's size: what
        // lies past it is no part of the file.
        if ((attr_->flags & TSK_FS_ATTR_NONRES) && mapped < size_ && !deleted_)
            Problem(Range(mapped, size_) + ": its clusters end (or loop back) before its size: zeros there");
    }
    ~TskFile() override {
        if (file_) tsk_fs_file_close(file_);
    }
    uint64_t Size() const override { return size_; }
    // Returns less than asked only at the end of the file. Before that the caller gets all `want`
    // bytes, with zeros where the library gave none.
    size_t ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return 0;
        const size_t want = size_t(std::min<uint64_t>(out.size(), size_ - offset));
        size_t done = 0;
        while (done < want) {
            ssize_t got = tsk_fs_attr_read(attr_, TSK_OFF_T(offset + done), reinterpret_cast<char*>(out.data() + done),
                                           want - done, TSK_FS_FILE_READ_FLAG_NONE);
            // Zero bytes count as a failure too, since the loop would otherwise never end. All
            // that is left of this request becomes zeros, and a later call tries again from its
            // own offset.
            if (got <= 0) {
                // Clusters that cannot be had (a deleted file's, reused or unmapped): zeros.
                std::fill(out.begin() + long(done), out.begin() + long(want), uint8_t(0));
                Problem(Range(offset + done, offset + want) + " cannot be read (" +
                        (got < 0 ? std::string(tsk_error_get() ? tsk_error_get() : "no cause given") : "nothing there") +
                        "): zeros there");
                // The library keeps its last error until it is reset; left in place, it could turn
                // up in the message of a later failure.
                tsk_error_reset();
                break;
            }
            done += size_t(got);
        }
        return want;
    }

private:
    TSK_FS_FILE* file_;
    const TSK_FS_ATTR* attr_;
    uint64_t size_ = 0;
    bool deleted_;
};

// A file system opened by the library, with the image under it; it owns both. Entries are tied
// together by record number: Top gives the root's, ListEntries lists the folder an entry's `id`
// names, and OpenEntry opens a file by the same `id`. Names serve for messages alone. `drive_` is
// kept for the boot sector and descriptor that Label reads directly.
class TskFileSystem : public GuestFileSystem {
public:
    TskFileSystem(TSK_IMG_INFO* img, TSK_FS_INFO* fs, std::shared_ptr<Drive> drive)
        : img_(img), fs_(fs), drive_(std::move(drive)) {}
    ~TskFileSystem() override {
        // The file system reads through the image, so it must be closed first.
        tsk_fs_close(fs_);
        tsk_img_close(img_);
    }

    GuestFileSystemInfo Info() override {
        GuestFileSystemInfo info;
        const TSK_FS_TYPE_ENUM t = fs_->ftype;
        info.type = TSK_FS_TYPE_ISNTFS(t)         ? "NTFS"
                    : t == TSK_FS_TYPE_FAT12       ? "FAT12"
                    : t == TSK_FS_TYPE_FAT16       ? "FAT16"
                    : t == TSK_FS_TYPE_FAT32       ? "FAT32"
                    : t == TSK_FS_TYPE_EXFAT       ? "exFAT"
                    : TSK_FS_TYPE_ISHFS(t)         ? "HFS+"
                    : TSK_FS_TYPE_ISISO9660(t)     ? "ISO 9660"
                                                   : tsk_fs_type_toname(t);
        info.bytes = uint64_t(fs_->block_count) * fs_->block_size;
        info.label = Label();
        uint64_t unallocated = 0;
        // Counts the unallocated blocks; AONLY asks for their addresses without their content. The
        // callback is a plain C function pointer, so the lambda captures nothing and gets the
        // counter through its last argument. If the walk fails, `freeKnown` is not set and the
        // count is not used.
        if (tsk_fs_block_walk(fs_, fs_->first_block, fs_->last_block,
                              TSK_FS_BLOCK_WALK_FLAG_ENUM(TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY),
                              [](const TSK_FS_BLOCK*, void* count) {
                                  ++*static_cast<uint64_t*>(count);
                                  return TSK_WALK_CONT;
                              },
                              &unallocated) == 0 &&
            !TSK_FS_TYPE_ISISO9660(t)) {
            info.freeBytes = unallocated * fs_->block_size;
            info.freeKnown = true;
        }
        if (TSK_FS_TYPE_ISFAT(t))
            info.timeNote = "FAT keeps its times without a time zone: they are taken as UTC";
        info.deletedSupported = !TSK_FS_TYPE_ISISO9660(t);
        return info;
    }

    GuestEntry Top() override {
        GuestEntry top;
        top.name = "/";
        top.type = EntryType::kFolder;
        top.id = fs_->root_inum;
        return top;
    }

    bool ListEntries(const GuestEntry& folder, bool deleted, std::vector<GuestEntry>& out, std::string& error) override {
        return ListFolder(folder.id, folder.name, deleted, out, error);
    }

    // An empty `stream` means the main data, any other name an NTFS stream. On success the
    // library's file passes to the TskFile; on failure it is closed here.
    std::unique_ptr<GuestFile> OpenEntry(const GuestEntry& entry, const std::string& stream, std::string& error) override {
        TSK_FS_FILE* file = tsk_fs_file_open_meta(fs_, nullptr, entry.id);
        if (!file) {
            error = entry.name + " cannot be opened: " + tsk_error_get();
            tsk_error_reset();
            return nullptr;
        }
        const uint64_t volumeBytes = uint64_t(fs_->block_count) * fs_->block_size;
        const TSK_FS_ATTR* attr = stream.empty() ? tsk_fs_file_attr_get(file) : Stream(file, stream);
        if (!attr) {
            tsk_fs_file_close(file);
            tsk_error_reset();
            // An empty file may have no data attribute at all, so it opens as an empty file and
            // does not fail. The library's file is closed by now, hence the nulls.
            if (stream.empty() && entry.size == 0) return std::make_unique<TskFile>(nullptr, nullptr, volumeBytes, false);
            error = stream.empty() ? entry.name + " holds no data" : entry.name + " has no stream " + stream;
            return nullptr;
        }
        return std::make_unique<TskFile>(file, attr, volumeBytes, entry.deleted);
    }

private:
    // Empty when there is no label or it cannot be read, and for the types without a branch here,
    // such as exFAT and HFS+.
    std::string Label() {
        const TSK_FS_TYPE_ENUM t = fs_->ftype;
        if (TSK_FS_TYPE_ISNTFS(t)) {
            // $Volume, record 3: its volume name attribute.
            std::string label;
            if (TSK_FS_FILE* file = tsk_fs_file_open_meta(fs_, nullptr, 3)) {
                for (int i = 0, n = tsk_fs_file_attr_getsize(file); i < n; ++i) {
                    const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(file, i);
                    // The size comes from the disk, so it is bounded before a buffer of that size
                    // is made; 512 bytes hold 256 UTF-16 units.
                    if (!a || a->type != TSK_FS_ATTR_TYPE_NTFS_VNAME || a->size <= 0 || a->size > 512) continue;
                    std::vector<char> name(size_t(a->size));
                    if (tsk_fs_attr_read(a, 0, name.data(), name.size(), TSK_FS_FILE_READ_FLAG_NONE) == ssize_t(name.size()))
                        label = Utf8OfUtf16(Bytes(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
                }
                tsk_fs_file_close(file);
            }
            tsk_error_reset();
            return label;
        }
        if (TSK_FS_TYPE_ISFAT(t) && t != TSK_FS_TYPE_EXFAT) {
            uint8_t boot[512] {};
            if (drive_->ReadAt(0, boot).bytes != sizeof boot) return {};
            // FAT32 has a longer parameter block, so both fields lie 28 bytes further on than in
            // FAT12 and FAT16.
            const size_t at = t == TSK_FS_TYPE_FAT32 ? 0x47 : 0x2B, signature = t == TSK_FS_TYPE_FAT32 ? 0x42 : 0x26;
            // 0x29 says that the serial number, label and type fields are present; without it
            // these bytes are no label.
            if (boot[signature] != 0x29) return {};
            std::string label(reinterpret_cast<const char*>(boot + at), 11);
            // The label is padded with spaces. When it is all spaces, find_last_not_of gives npos,
            // which plus 1 wraps to 0, and everything is erased.
            label.erase(label.find_last_not_of(' ') + 1);
            // "NO NAME" is what FAT tools write for a volume without a label.
            return label == "NO NAME" ? std::string() : label;
        }
        if (TSK_FS_TYPE_ISISO9660(t)) {
            uint8_t descriptor[2048] {};
            // The first volume descriptor lies in sector 16 of 2048 bytes, 16 * 2048 = 32768, and
            // keeps the volume's name in 32 bytes at offset 40.
            if (drive_->ReadAt(32768, descriptor).bytes != sizeof descriptor) return {};
            std::string label(reinterpret_cast<const char*>(descriptor + 40), 32);
            label.erase(label.find_last_not_of(' ') + 1);
            return label;
        }
        return {};
    }

    // The name must match exactly, case included. The attribute returned belongs to `file` and is
    // gone once that is closed.
    static const TSK_FS_ATTR* Stream(TSK_FS_FILE* file, const std::string& name) {
        for (int i = 0, n = tsk_fs_file_attr_getsize(file); i < n; ++i) {
            const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(file, i);
            if (a && a->type == TSK_FS_ATTR_TYPE_NTFS_DATA && a->name && name == a->name) return a;
        }
        return nullptr;
    }

    // Whether NTFS's standard information gives the file the system attribute.
    static bool SystemFile(TSK_FS_FILE* file) {
        // The attribute flags are four bytes after the four 8-byte times, at offset 32, so at
        // least 36 bytes are needed. 0x4 is the system bit; a failed read counts as not set.
        const TSK_FS_ATTR* info = tsk_fs_file_attr_get_type(file, TSK_FS_ATTR_TYPE_NTFS_SI, 0, 0);
        uint8_t flags[4] {};
        const bool system = info && info->size >= 36 &&
                            tsk_fs_attr_read(info, 32, reinterpret_cast<char*>(flags), sizeof flags, TSK_FS_FILE_READ_FLAG_NONE) ==
                                ssize_t(sizeof flags) &&
                            (ReadLe32(flags, 0) & 0x4) != 0;
        tsk_error_reset();
        return system;
    }

    // Fills an entry from its record. `e.deleted` must be set before the call, since an unknown
    // type is reported as a problem only for an entry still in use.
    void Describe(TSK_FS_FILE* file, GuestEntry& e) {
        const TSK_FS_META* meta = file->meta;
        if (!meta) return;
        e.type = meta->type == TSK_FS_META_TYPE_DIR   ? EntryType::kFolder
                 : meta->type == TSK_FS_META_TYPE_REG ? EntryType::kFile
                 : meta->type == TSK_FS_META_TYPE_LNK ? EntryType::kLink
                                                      : EntryType::kOther;
        const bool special = meta->type == TSK_FS_META_TYPE_CHR || meta->type == TSK_FS_META_TYPE_BLK ||
                             meta->type == TSK_FS_META_TYPE_FIFO || meta->type == TSK_FS_META_TYPE_SOCK;
        if (e.type == EntryType::kOther && !special && !e.deleted)
            e.problem = "its record " + std::to_string(meta->addr) + " is of no known type";
        e.size = meta->size > 0 ? uint64_t(meta->size) : 0;
        // The library gives 0 for a time it does not have, so a time of exactly 1970-01-01
        // 00:00:00 UTC is unknown here too.
        e.modified = meta->mtime ? int64_t(meta->mtime) : kUnknownTime;
        e.accessed = meta->atime ? int64_t(meta->atime) : kUnknownTime;
        e.id = meta->addr;
        // What follows reads NTFS attributes; for other file systems the entry is finished.
        if (!TSK_FS_TYPE_ISNTFS(fs_->ftype)) return;
        // A link as Interix and Cygwin (and ntfs-3g by default) keep one: a small file
        // with the system attribute, "IntxLNK\1", then the target in UTF-16LE. Without
        // the attribute it is a file that happens to begin so.
        if (e.type == EntryType::kFile && e.size >= 10 && e.size <= 4096 && e.size % 2 == 0 && SystemFile(file)) {
            // The size test above keeps the read within this buffer. Its lower bound of 10 is the
            // 8 bytes of the marker and one UTF-16 unit; a file of 16 bytes holds a target of 4
            // units.
            char head[4096];
            if (tsk_fs_file_read(file, 0, head, size_t(e.size), TSK_FS_FILE_READ_FLAG_NONE) == ssize_t(e.size) &&
                std::memcmp(head, "IntxLNK\1", 8) == 0) {
                e.type = EntryType::kLink;
                e.linkTarget = Utf8OfUtf16(Bytes(reinterpret_cast<const uint8_t*>(head) + 8, size_t(e.size) - 8));
                std::replace(e.linkTarget.begin(), e.linkTarget.end(), '\\', '/');
            }
            tsk_error_reset();
        }
        // Comes after the type was set from the record, so a reparse point can replace it: a
        // junction is a folder by its record and becomes a link here.
        for (int i = 0, n = tsk_fs_file_attr_getsize(file); i < n; ++i) {
            const TSK_FS_ATTR* a = tsk_fs_file_attr_get_idx(file, i);
            if (!a) continue;
            // The data attribute without a name is the file's main content, not an extra stream.
            if (a->type == TSK_FS_ATTR_TYPE_NTFS_DATA && a->name && *a->name) e.streams.push_back(a->name);
            if (a->type == TSK_FS_ATTR_TYPE_NTFS_REPARSE && a->size > 0 && a->size < 65536) {
                std::vector<char> data(size_t(a->size));
                if (tsk_fs_attr_read(a, 0, data.data(), data.size(), TSK_FS_FILE_READ_FLAG_NONE) == ssize_t(data.size())) {
                    std::string target = ReparseTarget(Bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
                    // A reparse point of another kind has no target here and keeps the type its
                    // record gave.
                    if (!target.empty()) {
                        e.type = EntryType::kLink;
                        e.linkTarget = target;
                    }
                }
            }
        }
        tsk_error_reset();
    }

    // Appends to `out` and fails only when the folder itself cannot be opened. An entry whose
    // record cannot be read still gets listed, with `problem` set. Each file that tsk_fs_dir_get
    // returns must be closed on every way through the loop.
    bool ListFolder(TSK_INUM_T inum, const std::string& path, bool deleted, std::vector<GuestEntry>& out,
                    std::string& error) {
        TSK_FS_DIR* dir = tsk_fs_dir_open_meta(fs_, inum);
        if (!dir) {
            error = "the folder " + path + " cannot be read: " + tsk_error_get();
            tsk_error_reset();
            return false;
        }
        for (size_t i = 0, n = tsk_fs_dir_getsize(dir); i < n; ++i) {
            TSK_FS_FILE* file = tsk_fs_dir_get(dir, i);
            if (!file || !file->name) {
                if (file) tsk_fs_file_close(file);
                continue;
            }
            const TSK_FS_NAME* name = file->name;
            const std::string text = name->name ? name->name : "";
            const bool unallocated = (name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0;
            // Unwanted deleted names are dropped here, before any record is loaded for them.
            if (Skipped(*file, inum) || (unallocated && !deleted)) {
                tsk_fs_file_close(file);
                continue;
            }
            GuestEntry e;
            e.name = text;
            // Taken from the name first, so that the entry has an id even when there is no record;
            // Describe sets it again from the record.
            e.id = name->meta_addr;
            TSK_FS_FILE* record = file;
            // A deleted name whose record was freed after it (NTFS: the record's
            // sequence is then one more than the name's) gets no record from the
            // library: it is loaded by address and taken only when it is that file.
            TSK_FS_FILE* loaded = nullptr;
            if (!file->meta && unallocated) loaded = record = DeletedRecord(*name, inum, e);
            // A name still in use may point at a freed record, which makes the entry deleted as
            // well. That shows only once the record is at hand, so `deleted` is tested a second
            // time below.
            e.deleted = unallocated || (record && record->meta && (record->meta->flags & TSK_FS_META_FLAG_UNALLOC));
            if (e.deleted && !deleted) {
                if (loaded) tsk_fs_file_close(loaded);
                tsk_fs_file_close(file);
                continue;
            }
            // DeletedRecord may have given its own reason already, and that one is kept.
            if (record && record->meta) Describe(record, e);
            else if (e.problem.empty()) e.problem = "its record " + std::to_string(name->meta_addr) + " cannot be read";
            // `loaded` is set only for a record opened separately. `record` may be `file` itself,
            // and closing it here too would free that twice.
            if (loaded) tsk_fs_file_close(loaded);
            out.push_back(std::move(e));
            tsk_fs_file_close(file);
        }
        tsk_fs_dir_close(dir);
        return true;
    }

    // Entries that are no one's files: "." and ".." of the folder itself, the file
    // system's own records ($MFT and the like), the library's own entries ($MBR,
    // $FAT1, $OrphanFiles, exFAT's $ALLOC_BITMAP, $UPCASE_TABLE, $VOLUME_GUID) and
    // FAT's volume label.
    bool Skipped(const TSK_FS_FILE& file, TSK_INUM_T folder) const {
        const TSK_FS_NAME& name = *file.name;
        const std::string text = name.name ? name.name : "";
        if (text == "." && (name.meta_addr == folder || name.type == TSK_FS_NAME_TYPE_DIR)) return true;
        if (text == ".." && name.type == TSK_FS_NAME_TYPE_DIR) return true;
        if (name.type == TSK_FS_NAME_TYPE_VIRT || name.type == TSK_FS_NAME_TYPE_VIRT_DIR) return true;
        if (file.meta && (file.meta->type == TSK_FS_META_TYPE_VIRT || file.meta->type == TSK_FS_META_TYPE_VIRT_DIR))
            return true;
        // NTFS reserves records 0 to 15, so $MFT at 0 and $Volume at 3 are left out. The second
        // test catches the library's own entries at the end of the range: with `last_inum` at
        // 1000, numbers from 997 on. The "$" is required in both cases, so a file with another
        // name is kept whatever its number.
        if (!text.empty() && text[0] == '$' &&
            ((TSK_FS_TYPE_ISNTFS(fs_->ftype) && name.meta_addr < 16) || name.meta_addr + 3 >= fs_->last_inum))
            return true;
        // The library adds this text of 20 characters to the name of a label entry; the longer
        // size asks for a label before it.
        return TSK_FS_TYPE_ISFAT(fs_->ftype) && text.size() > 20 &&
               text.compare(text.size() - 20, 20, "(Volume Label Entry)") == 0;
    }

    // The freed record a deleted NTFS name points at, when it still is that file: not
    // in use, its sequence the name's or one more (freeing counts it up), and one of
    // its names in this folder. Otherwise null, with why in `e.problem`.
    TSK_FS_FILE* DeletedRecord(const TSK_FS_NAME& name, TSK_INUM_T folder, GuestEntry& e) {
        // Records below 16 are the file system's own, and beyond `last_inum` there is none to
        // load.
        if (!TSK_FS_TYPE_ISNTFS(fs_->ftype) || name.meta_addr < 16 || name.meta_addr > fs_->last_inum) {
            e.problem = "its record " + std::to_string(name.meta_addr) + " is gone";
            return nullptr;
        }
        TSK_FS_FILE* record = tsk_fs_file_open_meta(fs_, nullptr, name.meta_addr);
        tsk_error_reset();
        // For a name with sequence 7, a record with 7 or 8 is accepted; 9 means that another file
        // has had it since. The cast keeps the sum within the 16 bits a sequence has on disk.
        bool same = record && record->meta && (record->meta->flags & TSK_FS_META_FLAG_UNALLOC) &&
                    (record->meta->seq == name.meta_seq || record->meta->seq == uint16_t(name.meta_seq + 1));
        bool inFolder = false;
        // A record can have several names, such as hard links, so one whose parent is this folder
        // is enough. The list is entered only when `same` holds, as `record` may be null
        // otherwise.
        for (const TSK_FS_META_NAME_LIST* n = same ? record->meta->name2 : nullptr; n && !inFolder; n = n->next)
            inFolder = n->par_inode == folder;
        // The caller must close the record it gets; one that does not fit is closed here.
        if (same && inFolder) return record;
        if (record) tsk_fs_file_close(record);
        e.problem = "its record " + std::to_string(name.meta_addr) + " was reused by another file since";
        return nullptr;
    }

    TSK_IMG_INFO* img_;
    TSK_FS_INFO* fs_;
    std::shared_ptr<Drive> drive_;
};

// Held while TZ is set, as setenv and tzset change state that the whole process shares.
std::mutex timeZoneMutex;

}  // namespace

// Tries one kind after another, each on an image of its own. The first that opens is returned and
// owns its image and file system; otherwise the result is null and `why` is set. exFAT is found by
// the FAT attempt.
std::unique_ptr<GuestFileSystem> OpenTskFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    uint64_t length = 0;
    drive->Length(length);
    for (TSK_FS_TYPE_ENUM type : {TSK_FS_TYPE_NTFS_DETECT, TSK_FS_TYPE_FAT_DETECT, TSK_FS_TYPE_HFS_DETECT,
                                  TSK_FS_TYPE_ISO9660_DETECT}) {
        auto* image = new Image{};
        image->drive = drive;
        TSK_IMG_INFO* img = tsk_img_open_external(image, TSK_OFF_T(length), 512, ReadImage, CloseImage, ImageStat);
        if (!img) {
            // The library did not take the image, so CloseImage will not run and it is deleted by
            // hand.
            delete image;
            why = std::string("the disk cannot be handed to The Sleuth Kit: ") + tsk_error_get();
            tsk_error_reset();
            return nullptr;
        }
        if (type == TSK_FS_TYPE_FAT_DETECT) {
            // FAT keeps local times without a zone; the library makes them into times
            // by this process's zone: UTC, so that what is shown does not depend on it.
            std::lock_guard lock(timeZoneMutex);
            // Stays set after this function returns, because the library converts the times later,
            // when records are read.
            setenv("TZ", "UTC", 1);
            tzset();
        }
        if (TSK_FS_INFO* fs = tsk_fs_open_img(img, 0, type)) return std::make_unique<TskFileSystem>(img, fs, drive);
        // A failed attempt only means that the disk is not of this kind, so its error is cleared.
        // Closing the image frees the Image before the next round makes a new one.
        tsk_error_reset();
        tsk_img_close(img);
    }
    why = "no file system Corvanta reads";
    return nullptr;
}

}  // namespace corvanta
