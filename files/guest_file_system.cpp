/*
 * Picks the reader for a drive by the signatures in its first 128 KiB, and turns typed paths into
 * entries on top of the listing and opening calls that each reader supplies. Resolve does the path
 * work: it lists one folder per path part and keeps the entries passed on the way. Stat takes the
 * last of them, and List and Open build on Stat, so they share its rules on deleted entries and on
 * folders that loop.
 */
#include "files/guest_file_system.h"

#include <algorithm>
#include <cstring>

#include "files/file_system_kinds.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// Which kind of file system the first sectors say (each library is asked only for
// its own kind, so that one that misreads another's never gets the chance).
enum class Kind { kExt, kXfs, kBtrfs, kSwap, kOther };

Kind KindOf(Drive& drive) {
    // Filled with zeros, so whatever the read leaves untouched matches none of the signatures. The
    // size has to cover the furthest one, btrfs at 65536 + 64.
    std::vector<uint8_t> head(128 << 10, 0);
    drive.ReadAt(0, head);
    if (std::memcmp(head.data(), "XFSB", 4) == 0) return Kind::kXfs;
    if (ReadLe16(head, 1024 + 56) == 0xEF53) return Kind::kExt;
    if (std::memcmp(head.data() + 65536 + 64, "_BHRfS_M", 8) == 0) return Kind::kBtrfs;
    // Linux swap, with 4 KiB pages: its signature ends the first page.
    if (std::memcmp(head.data() + 4086, "SWAPSPACE2", 10) == 0 || std::memcmp(head.data() + 4086, "SWAP-SPACE", 10) == 0)
        return Kind::kSwap;
    return Kind::kOther;
}

}  // namespace

// Empty parts are dropped, so "/a//b/" gives "a" and "b", and "/" gives no parts, which means the
// top folder. On false, `parts` may hold those found before the refused one.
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

bool GuestFileSystem::Resolve(const std::string& path, bool deleted, std::vector<GuestEntry>& chain, std::string& error) {
    chain.clear();
    std::vector<std::string> parts;
    if (!SplitGuestPath(path, parts)) {
        error = "\"" + path + "\" is no path of the file system";
        return false;
    }
    if (parts.size() > kDeepestGuestFolder) {
        error = path + ": deeper than " + std::to_string(kDeepestGuestFolder) + " folders";
        return false;
    }
    chain.push_back(Top());
    for (const std::string& part : parts) {
        // This reference points into `chain` and is void after the push_back at the end of the
        // loop, so it is taken anew for each part.
        const GuestEntry& folder = chain.back();
        if (folder.type != EntryType::kFolder) {
            error = path + ": " + folder.name + " is not a folder";
            return false;
        }
        // Only going through a looping folder is refused. As the last part of a path it resolves,
        // with `loop` set for the caller to see.
        if (folder.loop) {
            error = path + ": " + folder.name + " is a folder above it again, not followed";
            return false;
        }
        std::vector<GuestEntry> entries;
        if (!ListEntries(folder, deleted, entries, error)) return false;
        // An entry still in use wins over a deleted one of the same name, whatever their order in
        // the listing. The deleted one is taken only if no other matches and the caller asked for
        // such entries.
        auto it = std::find_if(entries.begin(), entries.end(), [&](const GuestEntry& e) { return e.name == part && !e.deleted; });
        if (it == entries.end() && deleted)
            it = std::find_if(entries.begin(), entries.end(), [&](const GuestEntry& e) { return e.name == part; });
        if (it == entries.end()) {
            error = "no " + path + " in the file system";
            return false;
        }
        GuestEntry next = std::move(*it);
        // Compared with the chain before it is added, or it would match itself.
        next.loop = next.type == EntryType::kFolder &&
                    std::any_of(chain.begin(), chain.end(), [&](const GuestEntry& e) { return e.id == next.id; });
        chain.push_back(std::move(next));
    }
    return true;
}

bool GuestFileSystem::Stat(const std::string& path, bool deleted, GuestEntry& out, std::string& error) {
    std::vector<GuestEntry> chain;
    if (!Resolve(path, deleted, chain, error)) return false;
    out = std::move(chain.back());
    return true;
}

bool GuestFileSystem::List(const std::string& path, bool deleted, std::vector<GuestEntry>& out, std::string& error) {
    GuestEntry folder;
    if (!Stat(path, deleted, folder, error)) return false;
    if (folder.type != EntryType::kFolder) {
        error = path + " is not a folder";
        return false;
    }
    out.clear();
    // A looping folder is a success with an empty list, `out` having just been cleared, so a
    // caller that descends by listing stops there.
    return folder.loop || ListEntries(folder, deleted, out, error);
}

std::unique_ptr<GuestFile> GuestFileSystem::Open(const std::string& path, const std::string& stream, bool deleted,
                                                 std::string& error) {
    GuestEntry entry;
    if (!Stat(path, deleted, entry, error)) return nullptr;
    return OpenEntry(entry, stream, error);
}

std::unique_ptr<GuestFileSystem> OpenGuestFileSystem(std::shared_ptr<Drive> drive, std::string& why) {
    // The drive is read for its signature before the pointer is moved into a reader. A drive with
    // no known signature goes to the Sleuth Kit reader, which then has the last word on whether it
    // holds a file system.
    switch (KindOf(*drive)) {
        case Kind::kExt: return OpenExtFileSystem(std::move(drive), why);
        case Kind::kXfs: return OpenXfsFileSystem(std::move(drive), why);
        case Kind::kBtrfs:
            why = "a btrfs file system, which Corvanta does not read: mount the disk (corvanta-cli mount) and run "
                  "\"btrfs restore\" on its partition-NNN.img (btrfs-progs) to copy its files out";
            return nullptr;
        case Kind::kSwap: why = "a swap area, which holds no files"; return nullptr;
        case Kind::kOther: break;
    }
    return OpenTskFileSystem(std::move(drive), why);
}

}  // namespace corvanta
