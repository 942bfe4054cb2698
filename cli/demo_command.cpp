// corvanta-cli demo: a small disk image to try every command on. A GPT drive whose
// first partition is an LVM repository holding a metadata volume, a dynamic VHD (the
// hidden base copy) and a differencing VHD over it, a raw disk and a differencing VHD
// over that, each with a partition table (and an ext4 file system, where mkfs.ext4 is
// installed) inside; and, where mkfs.ext4 is
// installed, a second partition with an EXT repository holding the same two VHDs as
// files, and a third with the host's root file system (ext3) holding its management
// database. Everything but the file systems is written by our own code; mkfs.ext4 -d
// and mkfs.ext3 -d copy the files in.

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/context.h"
#include "cli/demo_host_records.h"
#include "lvm/metadata_writer.h"
#include "partitions/gpt_writer.h"
#include "partitions/partition_types.h"
#include "storage/bytes.h"
#include "vhd/vhd_writer.h"

extern char** environ;

namespace corvanta::cli {

namespace {

constexpr uint64_t kDiskSectors = 144ull << 11;  // 144 MiB
constexpr uint64_t kPartitionStart = 2048;
constexpr uint64_t kExtent = 8192;               // 4 MiB
constexpr uint64_t kVirtualBytes = 12ull << 20;
constexpr uint64_t kFileSystemStart = 2048;      // sectors, inside the virtual disk
constexpr uint64_t kLvmPartitionSectors = 64ull << 11;  // 64 MiB
constexpr uint64_t kExtPartitionStart = kPartitionStart + kLvmPartitionSectors;
constexpr uint64_t kExtVolumeExtents = 12;        // 48 MiB of file system
constexpr uint64_t kExtPartitionLast = (128ull << 11) - 34;
constexpr uint64_t kRootPartitionStart = 128ull << 11;
constexpr uint64_t kRootPartitionLast = kDiskSectors - 34;

bool RunQuietly(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The virtual disk: an MBR with one Linux partition and, where mkfs.ext4 is
// installed, an ext4 file system in it.
std::vector<uint8_t> VirtualDisk(const std::string& scratch, bool& withFileSystem) {
    std::vector<uint8_t> disk(kVirtualBytes, 0);
    uint8_t* mbr = disk.data();
    mbr[446 + 4] = 0x83;
    WriteLe(disk, 446 + 8, 4, kFileSystemStart);
    WriteLe(disk, 446 + 12, 4, kVirtualBytes / 512 - kFileSystemStart);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), long(disk.size()));
    std::string size = std::to_string((kVirtualBytes - kFileSystemStart * 512) / 1024) + "k";
    // One file in the guest's file system, to get out of it without an export.
    const std::string guest = scratch + ".guest";
    std::filesystem::create_directories(guest);
    const std::string note = "A file of the demo disk's guest, read without an export.\n";
    std::ofstream(guest + "/readme.txt") << note;
    withFileSystem = RunQuietly({"mkfs.ext4", "-q", "-F", "-L", "corvanta-demo", "-d", guest, "-E",
                                 "offset=" + std::to_string(kFileSystemStart * 512), scratch, size});
    std::error_code ec;
    std::filesystem::remove_all(guest, ec);
    if (withFileSystem) {
        std::ifstream in(scratch, std::ios::binary);
        in.read(reinterpret_cast<char*>(disk.data()), long(disk.size()));
    }
    std::filesystem::remove(scratch);
    return disk;
}

// The host's root file system (ext3) with its management database, or nothing when
// mkfs.ext3 cannot make it.
std::vector<uint8_t> RootFileSystem(const std::string& scratch) {
    namespace fs = std::filesystem;
    std::string folder = scratch + ".root", image = scratch + ".ext3";
    fs::create_directories(folder + "/var/lib/xcp");
    std::string db = DemoHostDatabase();
    std::ofstream(folder + "/var/lib/xcp/state.db", std::ios::binary).write(db.data(), long(db.size()));
    const uint64_t sectors = kRootPartitionLast - kRootPartitionStart + 1;
    std::vector<uint8_t> bytes;
    if (RunQuietly({"mkfs.ext3", "-q", "-F", "-L", "root", "-d", folder, image, std::to_string(sectors / 2) + "k"})) {
        bytes.resize(size_t(sectors / 2 * 1024));
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), long(bytes.size()));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove(image, ec);
    return bytes;
}

// An ext4 file system of the EXT repository's volume holding the two VHDs as files,
// or nothing when mkfs.ext4 cannot make it.
std::vector<uint8_t> ExtRepositoryFileSystem(const std::string& scratch, const std::vector<uint8_t>& parentBytes,
                                             const std::vector<uint8_t>& childBytes) {
    namespace fs = std::filesystem;
    std::string folder = scratch + ".files", image = scratch + ".ext4";
    fs::create_directories(folder);
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    write(folder + "/" + kDemoExtBase + ".vhd", parentBytes);
    write(folder + "/" + kDemoExtDisk + ".vhd", childBytes);
    std::string size = std::to_string(kExtVolumeExtents * kExtent / 2) + "k";
    std::vector<uint8_t> bytes;
    if (RunQuietly({"mkfs.ext4", "-q", "-F", "-L", "XSLocalEXT", "-d", folder, image, size})) {
        bytes.resize(size_t(kExtVolumeExtents * kExtent * 512));
        std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), long(bytes.size()));
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::remove(image, ec);
    return bytes;
}

}  // namespace

int RunDemo(const std::string& path) {
    bool withFileSystem = false;
    std::vector<uint8_t> virtualDisk = VirtualDisk(path + ".scratch", withFileSystem);

    VhdImageSpec parentSpec;
    parentSpec.virtualSize = kVirtualBytes;
    parentSpec.uniqueId = RandomGuid();
    parentSpec.timeStamp = VhdTimeStampNow();
    parentSpec.hidden = 1;  // the host hides the base copy that its disk's snapshots share
    VhdBuilder parent(parentSpec);
    for (uint64_t s = 0; s < kVirtualBytes / 512; ++s) {
        std::span<const uint8_t> sector(virtualDisk.data() + s * 512, 512);
        if (!std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) parent.WriteSectors(s, sector);
    }
    VhdImageSpec childSpec = parentSpec;
    childSpec.diskType = 4;
    childSpec.uniqueId = RandomGuid();
    childSpec.parentUniqueId = parentSpec.uniqueId;
    childSpec.hidden = 0;
    childSpec.parentTimeStamp = parentSpec.timeStamp;
    childSpec.parentFileName = "VHD000.vhd";
    VhdBuilder child(childSpec);
    std::string note = "Written by the differencing image of Corvanta's demo disk.\n";
    std::vector<uint8_t> sector(512, 0);
    std::copy(note.begin(), note.end(), sector.begin());
    child.WriteSectors(kVirtualBytes / 512 - 8, sector);  // the virtual disk's last sectors
    std::vector<uint8_t> parentBytes = parent.Build(), childBytes = child.Build();

    // A raw disk (the hidden base copy of a raw disk's snapshot) and a differencing
    // VHD over it, which names its parent by volume name only.
    VhdImageSpec rawChildSpec = childSpec;
    rawChildSpec.uniqueId = RandomGuid();
    rawChildSpec.parentUniqueId = {};
    rawChildSpec.parentFileName = std::string("LV-") + kDemoLvmRaw;
    VhdBuilder rawChild(rawChildSpec);
    note = "Written by the differencing image over the demo's raw disk.\n";
    std::fill(sector.begin(), sector.end(), 0);
    std::copy(note.begin(), note.end(), sector.begin());
    rawChild.WriteSectors(kVirtualBytes / 512 - 16, sector);
    std::vector<uint8_t> rawChildBytes = rawChild.Build();

    // The repository: MGT at extent 0, the parent at extents 1-4, the child at 5, the
    // raw disk at 6-8 and its child at 9.
    VgSpec vg;
    vg.name = std::string("VG_XenStorage-") + kDemoLvmRepository;
    vg.extentSize = uint32_t(kExtent);
    vg.deviceSectors = kLvmPartitionSectors;
    vg.volumes = {{"MGT", {{0, 1, 0}}},
                  {std::string("VHD-") + kDemoLvmBase, {{0, 4, 1}}},
                  {std::string("VHD-") + kDemoLvmDisk, {{0, 1, 5}}},
                  {std::string("LV-") + kDemoLvmRaw, {{0, 3, 6}}, {"hidden"}},
                  {std::string("VHD-") + kDemoLvmRawChild, {{0, 1, 9}}}};
    std::vector<uint8_t> pv = PhysicalVolumeHead(vg);

    // The EXT repository: one volume over extents 0-11 of the second partition.
    std::vector<uint8_t> extFileSystem = ExtRepositoryFileSystem(path + ".scratch", parentBytes, childBytes);
    VgSpec extVg;
    extVg.name = std::string("XSLocalEXT-") + kDemoExtRepository;
    extVg.extentSize = uint32_t(kExtent);
    extVg.deviceSectors = kExtPartitionLast - kExtPartitionStart;
    extVg.volumes = {{kDemoExtRepository, {{0, kExtVolumeExtents, 0}}}};
    std::vector<uint8_t> rootFileSystem = RootFileSystem(path + ".scratch");

    Guid16 diskGuid = RandomGuid();
    GptPartitionSpec partition;
    partition.firstSector = kPartitionStart;
    partition.lastSector = kExtPartitionStart - 1;
    partition.typeGuid = StoredGuid("E6D6D379-F507-44C2-A23C-238F2A3DF928");
    partition.uniqueGuid = RandomGuid();
    partition.name = "storage repository";
    GptPartitionSpec extPartition = partition;
    extPartition.firstSector = kExtPartitionStart;
    extPartition.lastSector = kExtPartitionLast;
    extPartition.uniqueGuid = RandomGuid();
    extPartition.name = "ext storage repository";
    std::vector<GptPartitionSpec> partitions = {partition, extPartition};
    if (!rootFileSystem.empty()) {
        GptPartitionSpec root;
        root.firstSector = kRootPartitionStart;
        root.lastSector = kRootPartitionLast;
        root.typeGuid = StoredGuid("0FC63DAF-8483-4772-8E79-3D69D8477DE4");  // Linux file system
        root.uniqueGuid = RandomGuid();
        root.name = "root";
        partitions.push_back(root);
    }
    GptImage gpt = BuildGpt(kDiskSectors, diskGuid, partitions);

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
        out.seekp(long(sector * 512));
        out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    put(0, gpt.primary);
    put(kPartitionStart, pv);
    put(kPartitionStart + vg.peStart, DemoMetadataVolume());  // MGT is extent 0
    put(kPartitionStart + vg.peStart + 1 * kExtent, parentBytes);
    put(kPartitionStart + vg.peStart + 5 * kExtent, childBytes);
    put(kPartitionStart + vg.peStart + 6 * kExtent, virtualDisk);
    put(kPartitionStart + vg.peStart + 9 * kExtent, rawChildBytes);
    if (!extFileSystem.empty()) {
        put(kExtPartitionStart, PhysicalVolumeHead(extVg));
        put(kExtPartitionStart + extVg.peStart, extFileSystem);
    }
    if (!rootFileSystem.empty()) put(kRootPartitionStart, rootFileSystem);
    put(gpt.backupFirstSector, gpt.backup);
    out.close();
    if (!out) {
        PrintError("cannot write " + path);
        return kExitFailure;
    }
    std::fprintf(stderr, "Wrote the demo disk %s (%s). Try:\n  corvanta-cli --drive %s tree --quick\n", path.c_str(),
                 withFileSystem && !extFileSystem.empty()
                     ? "an LVM and an EXT repository, ext4 file systems inside the VHDs, the host's root file system"
                     : "mkfs.ext4 not found: the LVM repository only, no file systems inside",
                 path.c_str());
    return kExitOk;
}

}  // namespace corvanta::cli
