/*
 * Presents the entries of a folder as one long read-only drive, each at its own 8 TiB place.
 * ListFolderEntries fixes the layout when the drive is opened; reads then split an offset into a
 * place number and a position within that entry. Descriptors are opened on first use, kept in
 * open_ under mutex_ and closed by the destructor. A file swapped in under a listed name gives an
 * error, not its bytes.
 */
#include "storage/folder_drive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta {

namespace {
constexpr uint64_t kEntryBytes = kFolderEntrySectors * kSectorSize;
// Places from 2^34 to 2^54 sectors: about a million entries.
constexpr size_t kMaxEntries = size_t(kSectorLimit / kFolderEntrySectors) - 1;
}  // namespace

std::vector<FolderEntry> ListFolderEntries(const std::string& folder, std::string* error) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (error) *error = folder + ": " + std::strerror(errno);
        return entries;
    }
    const int dirFd = ::dirfd(dir);
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry e;
        e.name = std::move(name);
        struct stat st {};
        // Flags of 0 follow symbolic links. When the call fails, as for a dangling link, the entry
        // stays non-regular but still takes a place, which reads as zeros.
        if (::fstatat(dirFd, e.name.c_str(), &st, 0) == 0) {
            // A file larger than its place (8 TiB, four times the largest VHD) is no disk.
            e.regular = S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kEntryBytes;
            e.folder = S_ISDIR(st.st_mode);
            e.bytes = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
            e.device = st.st_dev;
            e.inode = st.st_ino;
        }
        entries.push_back(std::move(e));
        // One entry too many fails the whole listing. At the cap, 2^20 - 1 entries and the empty
        // first place make 2^20 places of 2^43 bytes, 2^63 in all, which still fits 64 bits.
        if (entries.size() > kMaxEntries) {
            ::closedir(dir);
            if (error) *error = folder + ": holds more than " + std::to_string(kMaxEntries) + " entries";
            return {};
        }
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    // Sorted index 0 gets sector 2^34 and index 1 gets 2^35; place 0 stays empty, so sector 0
    // belongs to no file.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].firstSector = (i + 1) * kFolderEntrySectors;
    if (error) error->clear();
    return entries;
}

std::unique_ptr<FolderDrive> FolderDrive::Open(const std::string& folder, std::string* error) {
    std::string why;
    std::vector<FolderEntry> entries = ListFolderEntries(folder, &why);
    // The listing clears its error on success, so the text and not the entry count tells failure:
    // an empty folder still opens.
    if (!why.empty()) {
        if (error) *error = why;
        return nullptr;
    }
    return std::unique_ptr<FolderDrive>(new FolderDrive(folder, std::move(entries)));
}

FolderDrive::~FolderDrive() {
    for (const auto& [index, fd] : open_) ::close(fd);
}

bool FolderDrive::Length(uint64_t& bytes) {
    bytes = (entries_.size() + 1) * kEntryBytes;
    return true;
}

const FolderEntry* FolderDrive::EntryAt(uint64_t offset) const {
    const uint64_t place = offset / kEntryBytes;
    if (place == 0 || place > entries_.size()) return nullptr;
    return &entries_[size_t(place - 1)];
}

int FolderDrive::FileOf(const FolderEntry& entry) {
    // The index comes from pointer arithmetic, so entry must be an element of entries_, not a
    // copy.
    const size_t index = size_t(&entry - entries_.data());
    std::lock_guard lock(mutex_);
    if (auto it = open_.find(index); it != open_.end()) return it->second;
    int fd = ::open((path_ + "/" + entry.name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // The file must still be the one listed: a file replaced under its name is another disk.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != entry.device || st.st_ino != entry.inode) {
        ::close(fd);
        // Set after close, which could change errno; ReadAt reports this value.
        errno = ESTALE;
        return -1;
    }
    open_[index] = fd;
    return fd;
}

ReadResult FolderDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult r;
    uint64_t length = 0;
    Length(length);
    while (r.bytes < out.size()) {
        const uint64_t at = offset + r.bytes;
        // The first test catches an offset that wrapped past 64 bits. Stopping here leaves error
        // at 0, so a read past the end is merely short.
        if (at < offset || at >= length) break;
        const uint64_t placeEnd = (at / kEntryBytes + 1) * kEntryBytes;
        const size_t want = size_t(std::min<uint64_t>(out.size() - r.bytes, placeEnd - at));
        const FolderEntry* entry = EntryAt(at);
        const uint64_t inFile = at % kEntryBytes;
        if (!entry || !entry->regular || inFile >= entry->bytes) {
            // Between files: zeros, as a hole reads.
            std::memset(out.data() + r.bytes, 0, want);
            r.bytes += want;
            continue;
        }
        const int fd = FileOf(*entry);
        if (fd < 0) {
            r.error = errno;
            break;
        }
        // A read that crosses the end of the file stops there; the next turn zero-fills the rest.
        const size_t take = size_t(std::min<uint64_t>(want, entry->bytes - inFile));
        ssize_t n = ::pread(fd, out.data() + r.bytes, take, off_t(inFile));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errno;
            break;
        }
        if (n == 0) {
            // The file is shorter than when it was listed.
            r.error = ESTALE;
            break;
        }
        r.bytes += size_t(n);
    }
    return r;
}

uint64_t FolderDrive::NextData(uint64_t offset) {
    // Starts at the place holding offset. Inside a file's data the answer is offset itself; in the
    // zeros after it, the start of the next non-empty file.
    for (uint64_t place = std::max<uint64_t>(offset / kEntryBytes, 1); place <= entries_.size(); ++place) {
        const FolderEntry& e = entries_[size_t(place - 1)];
        const uint64_t start = place * kEntryBytes;
        if (!e.regular || e.bytes == 0) continue;
        if (offset < start) return start;
        if (offset - start < e.bytes) return offset;
    }
    return UINT64_MAX;
}

}  // namespace corvanta
