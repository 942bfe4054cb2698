#pragma once
// An I/O manager for libext2fs that reads a file system through an image map (a
// logical volume's segments) and the drive layer. It is read-only: every write
// entry point fails, and an unreadable sector is a read error, never a crash.

#include <ext2fs/ext2fs.h>
#include <memory>
#include <optional>
#include <string>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

// Makes (drive, map) reachable by libext2fs under the returned name, for as long as
// the registration lives; pass CorvantaIoManager() and that name to ext2fs_open2.
class ExtSource {
public:
    ExtSource(Drive* drive, ImageMap map);
    ~ExtSource();
    ExtSource(const ExtSource&) = delete;
    ExtSource& operator=(const ExtSource&) = delete;
    const std::string& name() const { return name_; }
    // The drive sector of the last read that failed since the last call, if any.
    std::optional<uint64_t> TakeUnreadable();

private:
    std::string name_;
    std::shared_ptr<void> source_;
};

io_manager CorvantaIoManager();

}  // namespace corvanta
