// corvanta-cli mount: a node's disks as read-only files (FUSE 3), in the foreground
// until the folder is unmounted or Ctrl-C. Reads go through the core's disk reader,
// many at a time; a read that touches an unreadable sector fails with EIO, as the
// disk itself would, and the sector is named once.

#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <dirent.h>

#include "access/mount_tree.h"
#include "access/read_problems.h"
#include "access/source_watch.h"
#include "files/guest_file_system.h"
#include "files/guest_source.h"
#include "cli/context.h"
#include "cli/page_output.h"
#include "pages/information_pages.h"
#include "storage/safe_text.h"
#include "tree/node_resolution.h"

namespace corvanta::cli {

namespace {

// A guest's file system shown as a folder of the mount ("VHD003/partition-000"):
// its library is not safe for several threads at once, so one read at a time.
struct GuestMount {
    std::string prefix;  // the folder's path in the mount, without the leading "/"
    GuestSource source;
    std::unique_ptr<GuestFileSystem> fs;
    std::mutex mutex;
    std::set<std::string> loopsSaid;  // folders shown empty because they hold themselves
    // The folder listed last, kept: `ls -l` looks up each of its entries in turn, and
    // listing the folder again for each would make a large folder cost its square.
    std::string listedPath;
    std::vector<GuestEntry> listed;
    std::vector<uint64_t> listedAbove;  // the ids of the folders on its path, itself last
};

// The entry at `inside` ("/a/b"), its folder listed once for all its entries. False
// when there is none (or its path passes through a folder that holds itself).
bool EntryAt(GuestMount& g, const std::string& inside, GuestEntry& out) {
    std::string error;
    const size_t slash = inside.find_last_of('/');
    if (inside == "/" || slash == std::string::npos) return g.fs->Stat(inside, false, out, error);
    const std::string parent = slash == 0 ? "/" : inside.substr(0, slash), name = inside.substr(slash + 1);
    if (name.empty()) return g.fs->Stat(inside, false, out, error);
    if (g.listedPath != parent) {
        std::vector<GuestEntry> chain;
        if (!g.fs->Resolve(parent, false, chain, error) || chain.back().type != EntryType::kFolder) return false;
        g.listed.clear();
        g.listedAbove.clear();
        for (const GuestEntry& e : chain) g.listedAbove.push_back(e.id);
        if (!chain.back().loop && !g.fs->ListEntries(chain.back(), false, g.listed, error)) g.listed.clear();
        g.listedPath = parent;
    }
    for (const GuestEntry& e : g.listed)
        if (e.name == name && !e.deleted) {
            out = e;
            out.loop = e.type == EntryType::kFolder &&
                       std::find(g.listedAbove.begin(), g.listedAbove.end(), e.id) != g.listedAbove.end();
            return true;
        }
    return false;
}

// An open file of a guest's file system (a FUSE file handle).
struct OpenGuestFile {
    GuestMount* mount;
    std::unique_ptr<GuestFile> file;
};

struct MountState {
    const MountTree* tree = nullptr;
    std::string folder;
    std::mutex mutex;
    std::map<std::string, int> open;  // path → handles open
    std::unique_ptr<ReadProblems> problems;
    std::vector<std::unique_ptr<GuestMount>> guests;
    bool zeros = false;
    std::unique_ptr<SourceWatch> watch;  // the drive the files read
    std::atomic<bool> changedSaid{false};
};

MountState* state = nullptr;

std::string Numbered3(const char* format, int n) {
    char text[32];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// A drive written to or replaced while mounted: its files fail with EIO from then
// on, and that is said once.
bool SourceChanged() {
    if (!state->watch) return false;
    std::string why = state->watch->Changed();
    if (why.empty()) return false;
    if (!state->changedSaid.exchange(true))
        std::fprintf(stderr,
                     "corvanta-cli: %s; what was read before may no longer be what it holds, so every read of the "
                     "mount fails with EIO from now on: unmount it (fusermount3 -u %s) and mount it again\n",
                     why.c_str(), state->folder.c_str());
    return true;
}


const MountEntry* Lookup(const char* path) {
    std::string p = path[0] == '/' ? path + 1 : path;
    return state->tree->Find(p);
}

// The guest file system a path lies in, and the path within it ("/" for its top).
GuestMount* GuestAt(const char* path, std::string& inside) {
    const std::string p = path[0] == '/' ? path + 1 : path;
    for (auto& g : state->guests) {
        if (p.compare(0, g->prefix.size(), g->prefix) != 0) continue;
        if (p.size() == g->prefix.size()) {
            inside = "/";
            return g.get();
        }
        if (p[g->prefix.size()] == '/') {
            inside = p.substr(g->prefix.size());
            return g.get();
        }
    }
    return nullptr;
}

void FillGuestStat(const GuestEntry& e, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mode = e.type == EntryType::kFolder ? S_IFDIR | 0555 : e.type == EntryType::kLink ? S_IFLNK | 0777 : S_IFREG | 0444;
    st->st_nlink = e.type == EntryType::kFolder ? 2 : 1;
    st->st_size = off_t(e.type == EntryType::kLink ? e.linkTarget.size() : e.size);
    st->st_blocks = st->st_size / 512;
    if (e.modified != kUnknownTime) st->st_mtime = st->st_ctime = time_t(e.modified);
    st->st_atime = e.accessed != kUnknownTime ? time_t(e.accessed) : st->st_mtime;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::string inside;
    if (GuestMount* g = GuestAt(path, inside)) {
        std::lock_guard lock(g->mutex);
        GuestEntry entry;
        if (!EntryAt(*g, inside, entry)) return -ENOENT;
        FillGuestStat(entry, st);
        return 0;
    }
    const MountEntry* e = Lookup(path);
    if (!e) return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (e->folder) {
        st->st_mode = S_IFDIR | 0555;
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | 0444;
        st->st_nlink = 1;
        st->st_size = off_t(e->Size());
        st->st_blksize = 1 << 20;
        st->st_blocks = st->st_size / 512;
    }
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags) {
    std::string inside;
    if (GuestMount* g = GuestAt(path, inside)) {
        std::lock_guard lock(g->mutex);
        std::vector<GuestEntry> entries;
        std::string error;
        GuestEntry folder;
        if (!EntryAt(*g, inside, folder)) return -ENOENT;
        if (folder.type != EntryType::kFolder) return -ENOTDIR;
        // A folder that is one of its own parents again would make every walk of the
        // mount endless: it shows empty, said once.
        if (folder.loop) {
            if (g->loopsSaid.insert(inside).second)
                std::fprintf(stderr, "corvanta-cli: %s: a folder above it again in the guest; shown empty\n",
                             SafeText(path).c_str());
        } else if (!g->fs->ListEntries(folder, false, entries, error)) {
            return -EIO;
        }
        fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
        fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
        for (const GuestEntry& e : entries)
            if (!e.name.empty() && e.name.find('/') == std::string::npos) fill(buffer, e.name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
        return 0;
    }
    const MountEntry* e = Lookup(path);
    if (!e) return -ENOENT;
    if (!e->folder) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags(0));
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags(0));
    for (const auto& name : e->children) fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

int ReadLink(const char* path, char* out, size_t size) {
    std::string inside;
    GuestMount* g = GuestAt(path, inside);
    if (!g || size == 0) return -EINVAL;
    std::lock_guard lock(g->mutex);
    GuestEntry entry;
    if (!EntryAt(*g, inside, entry) || entry.type != EntryType::kLink) return -EINVAL;
    const size_t n = std::min(size - 1, entry.linkTarget.size());
    std::memcpy(out, entry.linkTarget.data(), n);
    out[n] = '\0';
    return 0;
}

int Open(const char* path, struct fuse_file_info* fi) {
    std::string inside;
    if (GuestMount* g = GuestAt(path, inside)) {
        if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
        std::lock_guard lock(g->mutex);
        std::string error;
        GuestEntry entry;
        std::unique_ptr<GuestFile> file = EntryAt(*g, inside, entry) ? g->fs->OpenEntry(entry, "", error) : nullptr;
        if (!file) return -ENOENT;
        fi->fh = reinterpret_cast<uint64_t>(new OpenGuestFile{g, std::move(file)});
        fi->keep_cache = 1;
        std::lock_guard count(state->mutex);
        ++state->open[path];
        return 0;
    }
    const MountEntry* e = Lookup(path);
    if (!e) return -ENOENT;
    if (e->folder) return -EISDIR;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->keep_cache = 1;  // the disk does not change under us
    std::lock_guard<std::mutex> lock(state->mutex);
    ++state->open[path];
    return 0;
}

int Release(const char* path, struct fuse_file_info* fi) {
    if (fi && fi->fh) {
        auto* open = reinterpret_cast<OpenGuestFile*>(fi->fh);
        {
            std::lock_guard lock(open->mount->mutex);
            open->file.reset();
        }
        delete open;
        fi->fh = 0;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    if (--state->open[path] <= 0) state->open.erase(path);
    return 0;
}

int Read(const char* path, char* out, size_t size, off_t offset, struct fuse_file_info* fi) {
    if (fi && fi->fh) {
        // A guest's file: what cannot be read fails the read with EIO (as the disk's
        // own files do), or comes as zeros with --zeros; named either way.
        if (offset < 0) return -EINVAL;
        if (SourceChanged()) return -EIO;
        auto* open = reinterpret_cast<OpenGuestFile*>(fi->fh);
        std::lock_guard lock(open->mount->mutex);
        ReadLog& log = *open->mount->source.log;
        const uint64_t before = log.Count();
        const size_t n = open->file->ReadAt(uint64_t(offset), std::span<uint8_t>(reinterpret_cast<uint8_t*>(out), size));
        if (log.Count() > before) {
            for (uint64_t sector : log.SectorsSince(before))
                std::fprintf(stderr, "corvanta-cli: %s: sector %llu of %s cannot be read%s\n", path,
                             (unsigned long long)sector, open->mount->source.diskName.c_str(),
                             state->zeros ? "; read as zeros" : " (the read fails with EIO)");
            if (!state->zeros) return -EIO;
        }
        if (const std::vector<std::string> problems = open->file->TakeProblems(); !problems.empty()) {
            for (const std::string& problem : problems)
                std::fprintf(stderr, "corvanta-cli: %s: %s%s\n", SafeText(path).c_str(), SafeText(problem).c_str(),
                             state->zeros ? "" : " (the read fails with EIO)");
            if (!state->zeros) return -EIO;
        }
        return int(n);
    }
    const MountEntry* e = Lookup(path);
    if (!e || e->folder) return -ENOENT;
    if (offset < 0) return -EINVAL;
    if (!e->disk) {
        if (uint64_t(offset) >= e->text.size()) return 0;
        size_t n = std::min(size, e->text.size() - size_t(offset));
        std::memcpy(out, e->text.data() + offset, n);
        return int(n);
    }
    if (SourceChanged()) return -EIO;
    DiskReadOutcome outcome;
    size_t n = e->disk->Read(uint64_t(offset), size, reinterpret_cast<uint8_t*>(out), outcome);
    for (const std::string& line : state->problems->Note(outcome, outcome.error != 0))
        std::fprintf(stderr, "corvanta-cli: %s: %s\n", e->what.c_str(), line.c_str());
    if (outcome.error) return -outcome.error;
    return int(n);
}

int StatFs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 512;
    st->f_namemax = 255;
    return 0;
}

void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    cfg->kernel_cache = 1;
    cfg->entry_timeout = cfg->attr_timeout = 3600;
    cfg->use_ino = 0;
    // Large reads, read ahead: a disk is read front to back more often than not.
    conn->max_readahead = 1 << 20;
    return nullptr;
}

bool FolderIsEmpty(const std::string& folder, std::string& why) {
    // A mount whose program was killed answers nothing: "Transport endpoint is not connected".
    auto cannot = [&](const std::string& what) {
        if (errno == ENOTCONN)
            why = folder + " is a mount whose program has ended (" + std::strerror(errno) +
                  "): unmount it with fusermount3 -u " + folder + " (as root: umount " + folder + "), then mount again";
        else
            why = folder + what + std::strerror(errno);
        return false;
    };
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return cannot(": ");
    if (!S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return cannot(" cannot be read: ");
    bool empty = true;
    while (dirent* d = ::readdir(dir))
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) empty = false;
    ::closedir(dir);
    if (!empty) why = folder + " is not empty: choose an empty folder to mount on";
    return empty;
}

// The files of the mount still open, "VHD003/partition-000.img" and so on.
std::string OpenFiles() {
    std::lock_guard<std::mutex> lock(state->mutex);
    std::string list;
    for (const auto& [path, count] : state->open)
        list += (list.empty() ? "" : ", ") + state->folder + (path.empty() || path[0] != '/' ? path : path.substr(1));
    return list;
}

// The kernel reads a FUSE file ahead 128 KiB at a time; a disk is mostly read front
// to back, and larger requests cost far less each. Raised where we may (root). The
// mount's device number comes from /proc/self/mountinfo: a stat of the folder would
// be a request to ourselves, which nothing answers before the loop runs.
void RaiseReadAhead(const std::string& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, device;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, point;
        fields >> id >> parent >> majorMinor >> root >> point;
        if (point == resolved && line.find(" - fuse") != std::string::npos) device = majorMinor;
    }
    if (device.empty()) return;
    if (std::FILE* f = std::fopen(("/sys/class/bdi/" + device + "/read_ahead_kb").c_str(), "we")) {
        std::fputs("1024", f);
        std::fclose(f);
    }
}

}  // namespace

int RunMount(const GlobalOptions& options, const MountOptions& request) {
    std::vector<int> node;
    if (!ParseNodeIndices(request.node, node) || node.empty() || node.size() > 3) {
        PrintError("NODE must be D, D/R or D/R/V for mount, not \"" + request.node + "\"");
        return kExitUsage;
    }
    std::string why;
    if (!FolderIsEmpty(request.folder, why)) {
        PrintError(why);
        return kExitFailure;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        PrintError("/dev/fuse cannot be opened (" + std::string(std::strerror(errno)) +
                   "): FUSE is needed to mount (Debian: fuse3; in a container, the device must be passed in)");
        return kExitFailure;
    }
    ScannedDrive found = OpenAndScan(node[0], request.scan);
    if (found.exit != kExitOk) return found.exit;
    StorageTable& table = found.table();
    HardDriveInfo& drive = found.drive();
    const int d = found.position;
    AttachNames(table);

    MountRequest what;
    what.repository = node.size() > 1 ? node[1] : -1;
    what.disk = node.size() > 2 ? node[2] : -1;
    what.zeros = request.zeros;
    what.infoText = [&](int r, int v) {
        NodeRef ref;
        ref.drive = d;
        ref.repository = r;
        ref.vhd = v;
        return PageText(*ShowNodeInformation(table, {}, ref, kNodeVhd));
    };
    MountBuild build = MountNode(drive, what);
    for (const auto& note : build.notes) std::fprintf(stderr, "corvanta-cli: %s\n", note.c_str());
    if (!build.tree) {
        PrintError("node " + request.node + ": " + build.refusal);
        return kExitFailure;
    }
    if (request.zeros)
        std::fprintf(stderr, "corvanta-cli: --zeros: unreadable sectors, and a missing parent's, read as zeros\n");

    // Each partition's (and guest volume's) files beside its image, where a file
    // system can be read: partition-NNN/, partition-NNN-volume-LLL/, volume-LLL/, disk/.
    MountState mounted;
    mounted.zeros = request.zeros;
    for (const MountedDisk& disk : build.disks) {
        const VhdInfo& vhd = *drive.repositories[size_t(disk.repository)].vhds.Get(disk.disk);
        if (!ReadsInside(vhd)) continue;
        auto add = [&](NodeKind kind, int partition, int volume, const std::string& name) {
            NodeRef ref;
            ref.drive = d;
            ref.repository = disk.repository;
            ref.vhd = disk.disk;
            ref.partition = partition;
            ref.volume = volume;
            auto guest = std::make_unique<GuestMount>();
            guest->source = OpenGuestSource(drive, kind, ref, build.sources);
            std::string why = guest->source.error;
            if (guest->source.drive) guest->fs = OpenGuestFileSystem(guest->source.drive, why);
            if (!guest->fs) return;
            guest->prefix = disk.folder + name;
            build.tree->Add(guest->prefix, {true});
            mounted.guests.push_back(std::move(guest));
        };
        if (vhd.partitionCount == 0) add(kNodeVhd, 0, -1, "disk");
        for (size_t l = 0; l < vhd.diskVolumes.size(); ++l) add(kNodeGuestVolume, -1, int(l), Numbered3("volume-%03d", int(l)));
        for (int p = 0; p < vhd.partitionCount && p < kMaxVhdPartitions; ++p) {
            add(kNodePartition, p, -1, Numbered3("partition-%03d", p));
            for (size_t l = 0; l < vhd.partitions[size_t(p)].volumes.size(); ++l)
                add(kNodeGuestVolume, p, int(l), Numbered3("partition-%03d", p) + Numbered3("-volume-%03d", int(l)));
        }
    }
    mounted.tree = build.tree.get();
    mounted.folder = request.folder + (request.folder.back() == '/' ? "" : "/");
    mounted.problems = std::make_unique<ReadProblems>(build.source);
    mounted.watch = std::make_unique<SourceWatch>(drive.devicePath);
    state = &mounted;

    struct fuse_operations ops {};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.release = Release;
    ops.read = Read;
    ops.readlink = ReadLink;
    ops.statfs = StatFs;
    ops.init = Init;
    std::string mountOptions = "ro,fsname=corvanta,subtype=corvanta,default_permissions";
    if (request.allowRoot) mountOptions += ",allow_root";
    std::vector<std::string> argv = {"corvanta-cli", "-o", mountOptions};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    struct fuse_args fuseArgs = FUSE_ARGS_INIT(int(args.size()), args.data());

    // Signals are taken by one thread of our own, so that a file still open (a loop
    // device on a partition file) is waited for rather than torn away.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    struct fuse* fuse = fuse_new(&fuseArgs, &ops, sizeof ops, nullptr);
    fuse_opt_free_args(&fuseArgs);  // fuse_new keeps what it needs
    if (!fuse) {
        PrintError("cannot set up the FUSE file system");
        return kExitFailure;
    }
    if (fuse_mount(fuse, request.folder.c_str()) != 0) {
        fuse_destroy(fuse);
        PrintError("cannot mount on " + request.folder +
                   " (FUSE refused; a user needs fusermount3, and --allow-root needs user_allow_other in "
                   "/etc/fuse.conf)");
        return kExitFailure;
    }
    RaiseReadAhead(request.folder);
    std::fprintf(stderr,
                 "corvanta-cli: %zu files mounted read-only on %s; unmount with fusermount3 -u %s or Ctrl-C\n",
                 build.tree->FileCount(), request.folder.c_str(), request.folder.c_str());

    std::atomic<bool> loopDone{false}, interrupted{false};
    std::thread watcher([&] {
        int caught = 0;
        bool waiting = false;
        bool dropped = false;
        for (;;) {
            // The kernel keeps what it read: once the drive changed, that is dropped,
            // so that nothing stale is served from its cache.
            if (!dropped && SourceChanged()) {
                dropped = true;
                for (const std::string& path : build.tree->FilePaths()) fuse_invalidate_path(fuse, ("/" + path).c_str());
            }
            if (!waiting) {
                timespec second{1, 0};
                caught = sigtimedwait(&signals, nullptr, &second);
                if (caught < 0) {
                    if (loopDone) return;
                    continue;
                }
                if (caught == SIGUSR1 || loopDone) return;
                interrupted = true;
                std::string open = OpenFiles();
                if (open.empty()) break;
                std::fprintf(stderr,
                             "corvanta-cli: still open: %s; waiting for it to be closed (unmount the loop device or "
                             "close the program using it); Ctrl-C again to unmount at once\n",
                             open.c_str());
                waiting = true;
                continue;
            }
            if (waiting) {
                // Waiting for the last open file to close; a second signal forces.
                timespec tick{0, 200 * 1000 * 1000};
                int s = sigtimedwait(&signals, nullptr, &tick);
                if (loopDone) return;
                if (s == SIGUSR1) return;
                if (s > 0) {
                    std::fprintf(stderr, "corvanta-cli: unmounting at once\n");
                    break;
                }
                if (OpenFiles().empty()) break;
                continue;
            }
        }
        fuse_exit(fuse);
        fuse_unmount(fuse);  // wakes the loop
    });

    struct fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_clone_fd(loop, 1);
    fuse_loop_cfg_set_max_threads(loop, 16);
    fuse_loop_cfg_set_idle_threads(loop, 8);
    int rc = fuse_loop_mt(fuse, loop);
    fuse_loop_cfg_destroy(loop);
    loopDone = true;
    pthread_kill(watcher.native_handle(), SIGUSR1);
    watcher.join();
    fuse_unmount(fuse);
    fuse_destroy(fuse);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    if (std::string held = mounted.problems->Summary(); !held.empty())
        std::fprintf(stderr, "corvanta-cli: %s\n", held.c_str());
    state = nullptr;
    std::fprintf(stderr, "corvanta-cli: %s unmounted\n", request.folder.c_str());
    if (interrupted) return kExitOk;
    return rc == 0 ? kExitOk : kExitFailure;
}

}  // namespace corvanta::cli
