/*
 * Lets libext2fs read a file system whose sectors are scattered over a drive. A source is
 * registered under a generated name; the library's open call looks that name up and hangs a shared
 * reference to the source on the channel, and block reads then turn block numbers into sectors of
 * the image map. The registry, its mutex and the name counter are shared by the whole process. A
 * source must be registered before its name is opened, and its drive must outlive the channels,
 * since only a plain pointer to it is kept.
 */
#include "ext/io_manager.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <ext2fs/ext2_err.h>

namespace corvanta {

namespace {

struct Source {
    Drive* drive;
    ImageMap map;
    // The drive sector of the last read that failed, or −1: the library only says
    // that a read failed, and a person needs to know where.
    std::atomic<int64_t> lastUnreadable{-1};
};

// Guards the registry and nextId; reads take no lock, as each channel holds its own reference.
std::mutex registryMutex;
std::map<std::string, std::shared_ptr<Source>>& Registry() {
    static std::map<std::string, std::shared_ptr<Source>> registry;
    return registry;
}
// Only counts up, so the name of a destroyed source is not handed to a later one.
uint64_t nextId = 0;

std::shared_ptr<Source> SourceOf(io_channel channel) {
    return *static_cast<std::shared_ptr<Source>*>(channel->private_data);
}

errcode_t Open(const char* name, int flags, io_channel* out) {
    if (!name || !out) return EXT2_ET_BAD_DEVICE_NAME;
    if (flags & IO_FLAG_RW) return EXT2_ET_RO_UNSUPP_FEATURE;  // never opened for writing
    std::shared_ptr<Source> source;
    {
        std::lock_guard lock(registryMutex);
        auto it = Registry().find(name);
        if (it == Registry().end()) return EXT2_ET_BAD_DEVICE_NAME;
        source = it->second;
    }
    auto* channel = static_cast<io_channel>(calloc(1, sizeof(struct struct_io_channel)));
    if (!channel) return EXT2_ET_NO_MEMORY;
    channel->magic = EXT2_ET_MAGIC_IO_CHANNEL;
    channel->manager = CorvantaIoManager();
    channel->name = strdup(name);
    channel->block_size = 1024;
    channel->refcount = 1;
    // The C struct can hold only a plain pointer, so the shared_ptr itself lives on the heap. It
    // keeps the source alive if the registration ends while the channel is open; Close deletes it.
    channel->private_data = new std::shared_ptr<Source>(std::move(source));
    *out = channel;
    return 0;
}

errcode_t Close(io_channel channel) {
    // Only the last holder frees the channel; earlier calls just drop their reference.
    if (--channel->refcount > 0) return 0;
    delete static_cast<std::shared_ptr<Source>*>(channel->private_data);
    free(channel->name);
    free(channel);
    return 0;
}

errcode_t SetBlockSize(io_channel channel, int size) {
    // Whole sectors only, up to 65536 bytes, so a block starts on a sector boundary.
    if (size <= 0 || size % 512 != 0 || size > (1 << 16)) return EXT2_ET_INVALID_ARGUMENT;
    channel->block_size = size;
    return 0;
}

// A negative count is a length in bytes, a positive one a number of blocks. With 1024-byte blocks,
// block 3 and count -700 give offset 3072, so sectors 6 to 7 are read and 700 bytes copied out.
errcode_t ReadBlocks(io_channel channel, unsigned long long block, int count, void* data) {
    const uint64_t bytes = count < 0 ? uint64_t(-int64_t(count)) : uint64_t(count) * uint64_t(channel->block_size);
    uint64_t offset;
    if (__builtin_mul_overflow(uint64_t(block), uint64_t(channel->block_size), &offset)) return EXT2_ET_LLSEEK_FAILED;
    if (bytes == 0) return 0;
    if (bytes > (64u << 20)) return EXT2_ET_INVALID_ARGUMENT;  // no single read of the library is that large
    std::shared_ptr<Source> source = SourceOf(channel);
    const uint64_t first = offset / 512, last = (offset + bytes - 1) / 512;
    std::vector<uint8_t> sectors(size_t(last - first + 1) * 512);
    // One bad sector fails the whole request: the caller's buffer is zeroed rather than left with
    // stale bytes, and the first bad sector is kept for TakeUnreadable.
    if (source->map.Read(source->drive, first, last - first + 1, sectors.data()) != 0) {
        std::memset(data, 0, size_t(bytes));
        auto sector = source->map.FirstUnreadable(source->drive, first, last - first + 1);
        source->lastUnreadable = sector ? int64_t(*sector) : -1;
        return EXT2_ET_SHORT_READ;
    }
    std::memcpy(data, sectors.data() + offset % 512, size_t(bytes));
    return 0;
}

errcode_t ReadBlocks32(io_channel channel, unsigned long block, int count, void* data) {
    return ReadBlocks(channel, block, count, data);
}

errcode_t Refuse32(io_channel, unsigned long, int, const void*) { return EXT2_ET_RO_UNSUPP_FEATURE; }
errcode_t Refuse64(io_channel, unsigned long long, int, const void*) { return EXT2_ET_RO_UNSUPP_FEATURE; }
errcode_t RefuseByte(io_channel, unsigned long, int, const void*) { return EXT2_ET_RO_UNSUPP_FEATURE; }
errcode_t RefuseRange(io_channel, unsigned long long, unsigned long long) { return EXT2_ET_RO_UNSUPP_FEATURE; }
errcode_t Flush(io_channel) { return 0; }
errcode_t SetOption(io_channel, const char*, const char*) { return EXT2_ET_INVALID_ARGUMENT; }

struct_io_manager MakeManager() {
    struct_io_manager m {};
    m.magic = EXT2_ET_MAGIC_IO_MANAGER;
    m.name = "Corvanta read-only I/O manager";
    m.open = Open;
    m.close = Close;
    m.set_blksize = SetBlockSize;
    m.read_blk = ReadBlocks32;
    m.write_blk = Refuse32;
    m.flush = Flush;
    m.write_byte = RefuseByte;
    m.set_option = SetOption;
    m.read_blk64 = ReadBlocks;
    m.write_blk64 = Refuse64;
    m.discard = RefuseRange;
    m.zeroout = RefuseRange;
    return m;
}

}  // namespace

io_manager CorvantaIoManager() {
    static struct_io_manager manager = MakeManager();
    return &manager;
}

ExtSource::ExtSource(Drive* drive, ImageMap map) {
    // libext2fs's own words for its errors ("Attempt to read block from filesystem
    // resulted in short read"), not "Unknown code ext2 36".
    static std::once_flag tables;
    // The library's error table is process-wide, so it is added once, however many sources are
    // made.
    std::call_once(tables, [] { initialize_ext2_error_table(); });
    auto source = std::make_shared<Source>();
    source->drive = drive;
    source->map = std::move(map);
    std::lock_guard lock(registryMutex);
    name_ = "corvanta-ext:" + std::to_string(nextId++);
    Registry()[name_] = source;
    source_ = source;
}

std::optional<uint64_t> ExtSource::TakeUnreadable() {
    auto source = std::static_pointer_cast<Source>(source_);
    // Reading and resetting in one atomic step reports a failure once and loses none set in
    // between.
    int64_t sector = source->lastUnreadable.exchange(-1);
    return sector < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(sector));
}

// Later opens of the name fail, while channels already open go on reading.
ExtSource::~ExtSource() {
    std::lock_guard lock(registryMutex);
    Registry().erase(name_);
}

}  // namespace corvanta
