#include "access/mount_tree.h"

#include <cstdio>

#include "access/disk_address.h"
#include "vhd/vhd_format.h"

namespace corvanta {

const MountEntry* MountTree::Find(const std::string& path) const {
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

size_t MountTree::FileCount() const {
    size_t n = 0;
    for (const auto& [path, entry] : entries_) n += entry.folder ? 0 : 1;
    return n;
}

std::vector<std::string> MountTree::FilePaths() const {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : entries_)
        if (!entry.folder) paths.push_back(path);
    return paths;
}

void MountTree::Add(const std::string& path, MountEntry entry) {
    // Every folder above the entry, each listing its children once.
    std::string child = path;
    while (!child.empty()) {
        size_t slash = child.rfind('/');
        std::string parent = slash == std::string::npos ? "" : child.substr(0, slash);
        std::string name = slash == std::string::npos ? child : child.substr(slash + 1);
        MountEntry& folder = entries_[parent];
        folder.folder = true;
        bool known = false;
        for (const auto& c : folder.children) known = known || c == name;
        if (known) break;
        folder.children.push_back(name);
        child = parent;
    }
    if (path.empty()) {
        entries_[""].folder = true;
        return;
    }
    MountEntry& slot = entries_[path];
    if (entry.folder) {
        slot.folder = true;
        return;
    }
    slot = std::move(entry);
}

namespace {

std::string Numbered(const char* format, int n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

// The disks of one repository into `prefix` (a disk's own files when `only` ≥ 0).
void AddRepository(MountTree& tree, MountBuild& build, const HardDriveInfo& drive, int r, int only,
                   const std::string& prefix, const MountRequest& request,
                   const std::shared_ptr<DiskImages::Sources>& sources) {
    const StorageRepositoryInfo& repository = drive.repositories[size_t(r)];
    if (only < 0 && !prefix.empty()) tree.Add(prefix.substr(0, prefix.size() - 1), {true});
    const int first = only >= 0 ? only : 0, last = only >= 0 ? only : repository.vhds.Count() - 1;
    for (int v = first; v <= last; ++v) {
        const VhdInfo& vhd = *repository.vhds.Get(v);
        const std::string folder = only >= 0 ? prefix : prefix + Numbered("VHD%03d", v);
        const std::string at = folder.empty() ? "" : folder + "/";
        auto refuse = [&](const std::string& why) {
            if (only >= 0) build.refusal = vhd.name + ": " + why;
            else build.notes.push_back(repository.name + "/" + vhd.name + " left out: " + why);
        };
        // The disk's address: a QCOW2 disk whose data is not read here as its container
        // as it lies, any other disk read as a raw image through its chain.
        std::string error;
        auto address = AddressOfDisk(drive, r, v, error);
        if (!address) {
            refuse(error);
            continue;
        }
        auto images = std::make_unique<DiskImages>(*address, sources);
        if (std::string problem = images->Problem(0); !problem.empty()) {
            refuse(problem);
            continue;
        }
        VhdChain chain = images->ChainFrom(0);
        Drive* source = images->DriveOf(0);
        build.source = source;
        auto reader = std::make_shared<DiskReader>(source, chain, std::nullopt, request.zeros);
        if (reader->ParentMissing()) {
            if (!request.zeros) {
                refuse("its parent is not on the drive (mount with --zeros to read what it lacks as zeros)");
                continue;
            }
            build.notes.push_back(vhd.name + ": its parent is not on the drive; what it lacks reads as zeros");
        }
        if (!images->Warning(0).empty())
            build.notes.push_back(vhd.name + ": read from where an older metadata copy places it: " + images->Warning(0));
        if (!images->MissingBacking(0).empty())
            build.notes.push_back(vhd.name + ": its backing image " + images->MissingBacking(0) +
                                  "; what it would give cannot be read");
        if (const VhdLocation* image = images->Image(0); image && !image->raw && IsPoisoned(image->footer))
            build.notes.push_back(vhd.name + ": an offline resize or coalesce of it was interrupted; it is read "
                                  "through its current structures" + images->JournalText(0));
        if (!ReadsInside(vhd)) {
            tree.Add(at + "disk.qcow2", {false, {}, reader, {}, vhd.name + " disk.qcow2"});
        } else {
            tree.Add(at + "disk.img", {false, {}, reader, {}, vhd.name + " disk.img"});
            for (int p = 0; p < vhd.partitionCount && p < kMaxVhdPartitions; ++p) {
                const PartitionEntry& part = vhd.partitions[size_t(p)];
                auto window = std::make_shared<DiskReader>(
                    source, chain, PartitionWindow(part.startInDisk, part.sectorCount), request.zeros);
                std::string name = Numbered("partition-%03d.img", p);
                tree.Add(at + name, {false, {}, window, {}, vhd.name + " " + name});
            }
        }
        build.disks.push_back({at, r, v});
        if (request.infoText) tree.Add(at + "info.txt", {false, {}, nullptr, request.infoText(r, v), vhd.name + " info.txt"});
        tree.Keep(std::move(images));
    }
}

}  // namespace

MountBuild MountNode(const HardDriveInfo& drive, const MountRequest& request) {
    MountBuild build;
    auto tree = std::make_unique<MountTree>();
    tree->Add("", {true});
    auto sources = std::make_shared<DiskImages::Sources>();
    build.sources = sources;
    if (request.repository < 0) {
        for (int r = 0; r < drive.repositoryCount && r < kRepositorySlots; ++r)
            AddRepository(*tree, build, drive, r, -1, Numbered("SR%03d/", r), request, sources);
    } else if (request.repository >= drive.repositoryCount || request.repository >= kRepositorySlots) {
        build.refusal = drive.name + " has " + std::to_string(drive.repositoryCount) + " storage repositories";
    } else {
        const StorageRepositoryInfo& repository = drive.repositories[size_t(request.repository)];
        if (request.disk >= repository.vhds.Count()) {
            build.refusal = repository.name + " holds " + std::to_string(repository.vhds.Count()) + " disks";
        } else {
            AddRepository(*tree, build, drive, request.repository, request.disk, "", request, sources);
        }
    }
    if (build.refusal.empty() && tree->FileCount() == 0) build.refusal = "nothing to mount: no disk can be read";
    if (build.refusal.empty()) build.tree = std::move(tree);
    return build;
}

}  // namespace corvanta
