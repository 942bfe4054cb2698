/*
 * Lets libfsxfs read an XFS volume from a Drive, and decodes the parts of the on-disk format
 * needed to find a file's extents. OpenXfsVolume checks the layout first, then wraps the drive in
 * an Io that libbfio calls back through. DecodeXfsGeometry must succeed before the offset
 * functions and XfsDataExtents are used, because they shift, mask and divide by its values.
 * XfsDataExtents reads the extent list from the inode itself or walks its B+tree, in which
 * TreeWalk's Block and Records call each other one level at a time. The on-disk numbers are
 * big-endian.
 */
#include "ext/xfs_volume.h"

#include <algorithm>
#include <cstring>

#include "storage/bytes.h"

namespace corvanta {

namespace {

// The libbfio handle's state: the drive and where the library's next read goes.
struct Io {
    std::shared_ptr<Drive> drive;
    uint64_t offset = 0;
    bool open = false;
};

Io* IoOf(intptr_t* handle) { return reinterpret_cast<Io*>(handle); }

// libbfio calls this when the handle is freed, as the Io is handed over with the managed flag;
// nothing else may delete it after that.
int FreeIo(intptr_t** handle, libbfio_error_t**) {
    delete IoOf(*handle);
    *handle = nullptr;
    return 1;
}
// The copy shares the drive but starts closed and at offset 0, so the two never move each other's
// position.
int CloneIo(intptr_t** destination, intptr_t* source, libbfio_error_t**) {
    *destination = reinterpret_cast<intptr_t*>(new Io{IoOf(source)->drive, 0, false});
    return 1;
}
int OpenIo(intptr_t* handle, int flags, libbfio_error_t**) {
    if (flags & LIBBFIO_ACCESS_FLAG_WRITE) return -1;  // never written
    IoOf(handle)->open = true;
    return 1;
}
int CloseIo(intptr_t* handle, libbfio_error_t**) {
    IoOf(handle)->open = false;
    // libbfio expects 0 from a successful close, unlike the 1 of the other calls.
    return 0;
}
ssize_t ReadIo(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t**) {
    Io* io = IoOf(handle);
    ReadResult r = io->drive->ReadAt(io->offset, std::span<uint8_t>(buffer, size));
    // Advances by what was really read, so a short read leaves the position just after the last
    // byte delivered.
    io->offset += r.bytes;
    return ssize_t(r.bytes);
}
ssize_t WriteIo(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }
off64_t SeekIo(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    Io* io = IoOf(handle);
    uint64_t length = 0;
    io->drive->Length(length);
    // Any `whence` other than current or end counts from the start. An offset of -10 from the end
    // of 4096 bytes gives 4086; one that would land before byte 0 is refused, while one past the
    // end is accepted.
    const int64_t base = whence == SEEK_CUR ? int64_t(io->offset) : whence == SEEK_END ? int64_t(length) : 0;
    if (offset < 0 && -offset > base) return -1;
    io->offset = uint64_t(base + offset);
    return off64_t(io->offset);
}
int ExistsIo(intptr_t*, libbfio_error_t**) { return 1; }
int IsOpenIo(intptr_t* handle, libbfio_error_t**) { return IoOf(handle)->open ? 1 : 0; }
int SizeIo(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    uint64_t length = 0;
    IoOf(handle)->drive->Length(length);
    *size = length;
    return 1;
}

}  // namespace

// Uses up the error: it is freed and the caller's pointer reset, ready for the next call. The
// search for a line break starts before the final character, so "open failed\nbad magic.\n" gives
// "bad magic". A null error gives an empty text.
std::string XfsErrorText(libfsxfs_error_t*& error) {
    char text[512] = "";
    if (error) {
        libfsxfs_error_sprint(error, text, sizeof text);
        libfsxfs_error_free(&error);
    }
    std::string s = text;
    // libyal stacks its messages, the last line being the first cause.
    if (size_t at = s.rfind('\n', s.size() > 1 ? s.size() - 2 : 0); at != std::string::npos) s = s.substr(at + 1);
    while (!s.empty() && (s.back() == '\n' || s.back() == '.')) s.pop_back();
    return s;
}

namespace {
// v & (v - 1) clears the lowest set bit, so it is 0 for a single bit: 4096 passes and 4608 does
// not. `low` must be at least 1 to keep 0 out.
bool PowerOfTwo(uint64_t v, uint64_t low, uint64_t high) { return v >= low && v <= high && (v & (v - 1)) == 0; }

}  // namespace

// libfsxfs walks every allocation group as it opens and keeps going past a group it
// cannot read, piling up one error per group: a superblock claiming millions of groups,
// or a wiped disk's many empty ones, would hold it for hours. So the superblock's
// geometry is checked as the kernel checks it, the groups must fit on the drive, and
// the groups' inode headers are looked at before the library sees the disk.
std::string XfsLayoutProblem(Drive& drive) {
    uint8_t super[512] {};
    uint64_t driveBytes = 0;
    if (drive.ReadAt(0, super).bytes != sizeof super || !drive.Length(driveBytes)) return "its superblock cannot be read";
    const uint64_t block = ReadBe32(super, 4), dblocks = ReadBe64(super, 8), agBlocks = ReadBe32(super, 84),
                   agCount = ReadBe32(super, 88), sector = ReadBe16(super, 102), inode = ReadBe16(super, 104),
                   perBlock = ReadBe16(super, 106);
    const uint64_t agBytes = agBlocks * block;
    // The order matters: the block size's logarithm is bounded before it is used as a shift, and
    // the inode size is checked before it divides. The last two tests tie the group count to the
    // total: 4 groups of 10000 blocks allow 30064 to 40000 blocks, so the last group may be short
    // but has at least 64.
    if (!PowerOfTwo(block, 512, 65536) || super[120] > 16 || (uint64_t(1) << super[120]) != block || !PowerOfTwo(sector, 512, 32768) ||
        !PowerOfTwo(inode, 256, 2048) || perBlock != block / inode || agCount == 0 || agBytes < (uint64_t(1) << 24) ||
        agBytes > (uint64_t(1) << 40) || agCount * agBlocks < dblocks || (agCount - 1) * agBlocks + 64 > dblocks)
        return "its superblock's geometry does not hold together";
    // Compares where the last group begins, so a drive that ends inside that group still passes.
    if ((agCount - 1) * agBytes >= driveBytes)
        return "its superblock claims " + std::to_string(agCount) + " allocation groups of " + std::to_string(agBytes) +
               " bytes, more than the " + std::to_string(driveBytes) + " bytes it lies on";
    constexpr uint64_t kUnreadableGroups = 64;
    uint64_t bad = 0;
    // Stops at the 65th bad group, which bounds the time spent on a wiped disk; up to 64 are
    // tolerated.
    for (uint64_t ag = 0; ag < agCount && bad <= kUnreadableGroups; ++ag) {
        uint8_t header[4] {};
        // The inode header is the third sector of its group: with 512-byte sectors and groups of
        // 16 MiB, group 1's lies at byte 16777216 + 1024.
        if (drive.ReadAt(ag * agBytes + 2 * sector, header).bytes != sizeof header || std::memcmp(header, "XAGI", 4) != 0)
            ++bad;
    }
    if (bad > kUnreadableGroups)
        return "more than " + std::to_string(kUnreadableGroups) + " of its allocation groups have no inode header";
    return "";
}

bool OpenXfsVolume(std::shared_ptr<Drive> drive, libbfio_handle_t*& handle, libfsxfs_volume_t*& volume, std::string& why) {
    if (std::string problem = XfsLayoutProblem(*drive); !problem.empty()) {
        why = "its XFS file system cannot be opened: " + problem;
        return false;
    }
    // The library's initializers refuse a pointer that is already set.
    handle = nullptr;
    volume = nullptr;
    auto* io = new Io{std::move(drive)};
    if (libbfio_handle_initialize(&handle, reinterpret_cast<intptr_t*>(io), FreeIo, CloneIo, OpenIo, CloseIo, ReadIo,
                                  WriteIo, SeekIo, ExistsIo, IsOpenIo, SizeIo, LIBBFIO_FLAG_IO_HANDLE_MANAGED,
                                  nullptr) != 1) {
        // The handle was not made, so the Io still belongs to this function. Once it is made,
        // freeing the handle frees the Io.
        delete io;
        why = "the disk cannot be handed to libfsxfs";
        return false;
    }
    libfsxfs_error_t* error = nullptr;
    if (libfsxfs_volume_initialize(&volume, &error) != 1 ||
        libfsxfs_volume_open_file_io_handle(volume, handle, LIBFSXFS_OPEN_READ, &error) != 1) {
        why = "its XFS file system cannot be opened: " + XfsErrorText(error);
        // The volume goes before the handle it reads through. Both calls reset the caller's
        // pointers, so an OpenVolume has nothing left to free twice.
        if (volume) libfsxfs_volume_free(&volume, nullptr);
        libbfio_handle_free(&handle, nullptr);
        return false;
    }
    return true;
}

// Fills `g` before checking it, so after a false return its values must not be used. The limits on
// the two logarithms keep the later shifts in range, and the sizes must agree: inodes of 512 bytes
// with a logarithm of 3 need blocks of 4096.
bool DecodeXfsGeometry(std::span<const uint8_t> super, XfsGeometry& g) {
    if (super.size() < 128 || std::memcmp(super.data(), "XFSB", 4) != 0) return false;
    g.blockSize = ReadBe32(super, 4);
    g.blocks = ReadBe64(super, 8);
    g.agBlocks = ReadBe32(super, 84);
    g.inodeSize = ReadBe16(super, 104);
    g.inodesPerBlockLog = super[123];
    g.agBlockLog = super[124];
    return PowerOfTwo(g.blockSize, 512, 65536) && PowerOfTwo(g.inodeSize, 256, 2048) && g.inodesPerBlockLog <= 8 &&
           g.agBlockLog <= 31 && g.agBlocks != 0 && g.agBlocks <= (uint64_t(1) << g.agBlockLog) &&
           (uint64_t(g.inodeSize) << g.inodesPerBlockLog) == g.blockSize;
}

bool XfsBlockOffset(const XfsGeometry& g, uint64_t fsBlock, uint64_t& offset) {
    // The number holds the group above agBlockLog bits and the block within the group below.
    // Groups may be smaller than that power of two, which leaves gaps in the numbering: with 1000
    // blocks a group and 10 bits, 1000 to 1023 name no block and are refused.
    const uint64_t ag = fsBlock >> g.agBlockLog, within = fsBlock & ((uint64_t(1) << g.agBlockLog) - 1);
    uint64_t block = 0;
    if (within >= g.agBlocks || !CheckedMul(ag, g.agBlocks, block) || !CheckedAdd(block, within, block) ||
        block >= g.blocks)
        return false;
    return CheckedMul(block, g.blockSize, offset);
}

bool XfsInodeOffset(const XfsGeometry& g, uint64_t inode, uint64_t& offset) {
    uint64_t at = 0;
    if (!XfsBlockOffset(g, inode >> g.inodesPerBlockLog, at)) return false;
    // The low bits pick the inode within its block. With 8 inodes of 512 bytes a block, inode 131
    // is number 3 in block 16: 65536 + 1536 = 67072.
    offset = at + (inode & ((uint64_t(1) << g.inodesPerBlockLog) - 1)) * g.inodeSize;
    return true;
}

XfsExtent DecodeXfsExtent(std::span<const uint8_t> r) {
    // 128 bits: unwritten flag, 54 bits of file offset, 52 of block, 21 of count.
    const uint64_t high = ReadBe64(r, 0), low = ReadBe64(r, 8);
    XfsExtent e;
    e.unwritten = high >> 63;
    e.fileBlock = (high & 0x7FFFFFFFFFFFFFFFull) >> 9;
    // The block number straddles the two words: 9 bits end the first and 43 begin the second. With
    // high 0x400 and low (100 << 21) + 5, the extent is 5 blocks from block 100, at file block 2.
    e.fsBlock = (high & 0x1FF) << 43 | low >> 21;
    e.count = low & 0x1FFFFF;
    return e;
}

namespace {

constexpr size_t kMostExtents = 1 << 22;

struct TreeWalk {
    const XfsGeometry& g;
    const XfsBlockReader& readBlock;
    std::vector<XfsExtent>& extents;
    std::string& why;
    size_t blocksRead = 0;

    // A long-form B+tree block ("BMAP", or "BMA3" with its longer header).
    bool Block(uint64_t fsBlock, int expectedLevel) {
        // The level check bounds the depth but not the width: nodes that point to the same blocks
        // over and over would multiply the reads, so the blocks are counted over the whole walk.
        if (++blocksRead > (1u << 20)) return Fail("its extent tree is larger than any file's");
        std::vector<uint8_t> b;
        if (!readBlock(fsBlock, b) || b.size() != g.blockSize) return Fail("a block of its extent tree cannot be read");
        const bool v5 = std::memcmp(b.data(), "BMA3", 4) == 0;
        if (!v5 && std::memcmp(b.data(), "BMAP", 4) != 0) return Fail("a block of its extent tree has no tree header");
        const size_t header = v5 ? 72 : 24;
        const int level = ReadBe16(b, 4);
        const size_t records = ReadBe16(b, 6);
        // Each step down must lower the level by exactly one, so a pointer back to a parent ends
        // the walk instead of recursing.
        if (level != expectedLevel) return Fail("its extent tree's levels do not match");
        return Records(std::span<const uint8_t>(b).subspan(header), level, records);
    }

    // The records after a header: extents at level 0, else keys then pointers.
    bool Records(std::span<const uint8_t> body, int level, size_t records) {
        if (level == 0) {
            if (records > body.size() / 16) return Fail("an extent tree leaf holds more records than fit");
            for (size_t i = 0; i < records; ++i) {
                if (extents.size() >= kMostExtents) return Fail("more extents than any repository file has");
                extents.push_back(DecodeXfsExtent(body.subspan(i * 16, 16)));
            }
            return true;
        }
        // Pointers start after room for the most keys that fit, not after the keys in use. A
        // 4096-byte block with a 24-byte header has a body of 4072 bytes and room for 254, so its
        // pointers begin at byte 2032 even with 3 records.
        const size_t most = body.size() / 16;  // keys and pointers each take 8 bytes a record
        if (records > most || level > 8) return Fail("an extent tree node holds more records than fit");
        for (size_t i = 0; i < records; ++i)
            if (!Block(ReadBe64(body, most * 8 + i * 8), level - 1)) return false;
        return true;
    }

    bool Fail(const std::string& text) {
        why = text;
        return false;
    }
};

}  // namespace

bool XfsDataExtents(const XfsGeometry& g, std::span<const uint8_t> inode, const XfsBlockReader& readBlock,
                    std::vector<XfsExtent>& extents, std::string& why) {
    if (inode.size() < 176 || inode[0] != 'I' || inode[1] != 'N') {
        why = "its inode is not one";
        return false;
    }
    const uint8_t version = inode[4], format = inode[5];
    // The fork offset is stored in units of 8 bytes from the end of the core; 0 means that the
    // data fork runs to the inode's end. A version 3 inode of 512 bytes with the value 35 has a
    // data fork of 280 bytes, room for 17 extents.
    const size_t core = version >= 3 ? 176 : 100, forkOffset = size_t(inode[82]) * 8;
    const size_t forkEnd = forkOffset ? std::min(inode.size(), core + forkOffset) : inode.size();
    if (forkEnd <= core) {
        why = "its data fork has no room";
        return false;
    }
    std::span<const uint8_t> fork = inode.subspan(core, forkEnd - core);
    if (format == 2) {
        const uint64_t count = ReadBe32(inode, 76);
        if (count > fork.size() / 16) {
            why = "its inode lists more extents than it holds";
            return false;
        }
        // Extents are appended and not cleared first. A tree walk that fails midway also leaves
        // those already found, so the caller must drop the list on false.
        for (uint64_t i = 0; i < count; ++i) extents.push_back(DecodeXfsExtent(fork.subspan(size_t(i) * 16, 16)));
        return true;
    }
    if (format == 3) {
        // The root in the inode: level and count, then keys and pointers sized to the fork.
        TreeWalk walk{g, readBlock, extents, why};
        const int level = ReadBe16(fork, 0);
        const size_t records = ReadBe16(fork, 2);
        // Level 0 would make Records read the root as a leaf of extents, which this format does
        // not keep in the inode.
        if (level < 1) {
            why = "its extent tree's root has no level";
            return false;
        }
        return walk.Records(fork.subspan(4), level, records);
    }
    why = format == 1 ? "its data lies inside its inode" : "its data fork is of format " + std::to_string(format);
    return false;
}

}  // namespace corvanta

// libfsxfs leaks error objects of its own on two failure paths (a damaged volume or
// inode): not ours to free, so the leak checker is told. Weak: a program may name more.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    // One rule a line: the leak checker ignores a leak when a function in its allocation stack
    // matches the name.
    return "leak:libfsxfs_volume_open_file_io_handle\nleak:libfsxfs_inode_information_read_file_io_handle\n";
}
