#pragma once
// An I/O manager for libext2fs that reads a file system through an image map (a
// logical volume's segments) and the drive layer. It is read-only: every write
// entry point fails, and an unreadable sector is a read error, never a crash.

#include <ext2fs/ext2fs.h>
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

private:
    std::string name_;
};

io_manager CorvantaIoManager();

}  // namespace corvanta
