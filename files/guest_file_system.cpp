#include "files/guest_file_system.h"

#include <cstring>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// Which kind of file system the first sectors say (each library is asked only for
// its own kind, so that one that misreads another's never gets the chance).
enum class Kind { kExt, kXfs, kBtrfs, kOther };

Kind KindOf(Drive& drive) {
    std::vector<uint8_t> head(128 << 10, 0);
    drive.ReadAt(0, head);
    if (std::memcmp(head.data(), "XFSB", 4) == 0) return Kind::kXfs;
    if (ReadLe16(head, 1024 + 56) == 0xEF53) return Kind::kExt;
    if (std::memcmp(head.data() + 65536 + 64, "_BHRfS_M", 8) == 0) return Kind::kBtrfs;
    return Kind::kOther;
}

}  // namespace

bool SplitGuestPath(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.push_back(std::move(part));
        start = end + 1;
    }
    return true;
}

std::unique_ptr<GuestFileSystem> OpenGuestFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    switch (KindOf(*drive)) {
        case Kind::kExt: return OpenExtFileSystem(std::move(drive), why);
        case Kind::kXfs: return OpenXfsFileSystem(std::move(drive), why);
        case Kind::kBtrfs:
            why = "a btrfs file system, which Corvanta does not read: mount the disk (corvanta-cli mount) and run "
                  "\"btrfs restore\" on its partition-NNN.img (btrfs-progs) to copy its files out";
            return nullptr;
        case Kind::kOther: break;
    }
    return OpenTskFileSystem(std::move(drive), why);
}

}  // namespace corvanta
