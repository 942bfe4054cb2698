#include "names/host_database_search.h"

#include <algorithm>
#include <ext2fs/ext2fs.h>
#include <memory>

#include "ext/io_manager.h"

namespace corvanta {

namespace {

constexpr const char* kDatabasePaths[] = {"/var/lib/xcp/state.db", "/var/xapi/state.db"};

// An open file system of one place, closed when it goes.
class ReadOnlyFileSystem {
public:
    explicit ReadOnlyFileSystem(const DatabasePlace& place)
        : source_(place.drive, ImageMap({{0, place.lastSector - place.firstSector + 1, place.firstSector}})) {
        if (ext2fs_open2(source_.name().c_str(), nullptr, EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0,
                         CorvantaIoManager(), &fs_) != 0)
            fs_ = nullptr;
    }
    ~ReadOnlyFileSystem() {
        if (fs_) ext2fs_close_free(&fs_);
    }
    ReadOnlyFileSystem(const ReadOnlyFileSystem&) = delete;
    ReadOnlyFileSystem& operator=(const ReadOnlyFileSystem&) = delete;
    ext2_filsys get() const { return fs_; }

    // The regular file at `path`; 0 when there is none.
    ext2_ino_t Find(const char* path, struct ext2_inode& inode) const {
        ext2_ino_t ino = 0;
        // Links are followed within the file system (older hosts link /var/xapi to /var/lib/xcp);
        // libext2fs bounds how deep.
        if (ext2fs_namei_follow(fs_, EXT2_ROOT_INO, EXT2_ROOT_INO, path, &ino) != 0 || ino == 0) return 0;
        if (ext2fs_read_inode(fs_, ino, &inode) != 0 || !LINUX_S_ISREG(inode.i_mode)) return 0;
        return ino;
    }

private:
    ExtSource source_;
    ext2_filsys fs_ = nullptr;
};

int64_t ModificationTime(const struct ext2_inode& inode) { return int64_t(int32_t(inode.i_mtime)); }

// The file read piece by piece into the database reader: never held whole, so a
// database of any size costs little memory. False, with why, when it cannot be read.
bool ReadDatabase(ext2_filsys fs, ext2_ino_t ino, uint64_t size, HostDatabase& db, std::string& problem) {
    ext2_file_t file = nullptr;
    if (errcode_t rc = ext2fs_file_open(fs, ino, 0, &file); rc != 0) {
        problem = std::string("it cannot be opened: ") + error_message(rc);
        return false;
    }
    HostDatabaseReader reader;
    std::string piece(1u << 20, '\0');
    uint64_t done = 0;
    errcode_t rc = 0;
    bool reading = true;
    while (done < size && reading) {
        unsigned int got = 0;
        unsigned int want = unsigned(std::min<uint64_t>(size - done, piece.size()));
        rc = ext2fs_file_read(file, piece.data(), want, &got);
        if (rc != 0 || got == 0) break;
        done += got;
        reading = reader.Feed(std::string_view(piece.data(), got));
    }
    ext2fs_file_close(file);
    if (reading && done < size) {
        problem = rc != 0 ? std::string("it cannot be read: ") + error_message(rc) : "it ends early";
        return false;
    }
    db = reader.Finish();
    if (!db.problem.empty()) {
        problem = db.problem;
        return false;
    }
    return true;
}

}  // namespace

DatabaseSearch FindHostDatabase(const std::vector<DatabasePlace>& places) {
    DatabaseSearch search;
    // Each file system stays open until a copy is chosen and read: it is opened once.
    std::vector<std::unique_ptr<ReadOnlyFileSystem>> open;
    struct Candidate {
        const ReadOnlyFileSystem* fs;
        std::string where;
        ext2_ino_t ino;
        struct ext2_inode inode;
    };
    std::vector<Candidate> candidates;
    for (const DatabasePlace& place : places) {
        if (!place.drive || place.lastSector < place.firstSector) continue;
        auto fs = std::make_unique<ReadOnlyFileSystem>(place);
        if (!fs->get()) continue;  // no ext2/3/4 file system here
        for (const char* path : kDatabasePaths) {
            Candidate c{fs.get(), std::string(path) + " on " + place.where, 0, {}};
            if ((c.ino = fs->Find(path, c.inode)) == 0) continue;
            // Older hosts link one path to the other: one file is one candidate.
            if (std::none_of(candidates.begin(), candidates.end(),
                             [&](const Candidate& o) { return o.fs == c.fs && o.ino == c.ino; }))
                candidates.push_back(c);
        }
        open.push_back(std::move(fs));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return ModificationTime(a.inode) > ModificationTime(b.inode);
    });
    for (const Candidate& c : candidates) {
        std::string problem;
        const uint64_t size = EXT2_I_SIZE(&c.inode);
        HostDatabase db;
        if (size > kMaxHostDatabaseBytes) {
            problem = "it is larger than 256 MiB";
        } else if (ReadDatabase(c.fs->get(), c.ino, size, db, problem)) {
            for (const std::string& note : db.notes) search.problems.push_back("the host database " + c.where + ": " + note);
            search.database = std::move(db);
            search.source = c.where;
            return search;
        }
        search.problems.push_back("the host database " + c.where + " gives no names: " + problem);
    }
    return search;
}

}  // namespace corvanta
