// corvanta-cli demo: a small disk image to try every command on. A GPT drive whose
// first partition is an LVM repository holding a dynamic VHD and a differencing VHD
// over it, each with a partition table (and an ext4 file system, where mkfs.ext4
// is installed) inside; and, where mkfs.ext4 is installed, a second partition with
// an EXT repository holding the same two VHDs as files. Everything but the file
// systems is written by our own code; mkfs.ext4 -d copies the files in.

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/context.h"
#include "lvm/metadata_writer.h"
#include "partitions/gpt_writer.h"
#include "partitions/partition_types.h"
#include "storage/bytes.h"
#include "vhd/vhd_writer.h"

extern char** environ;

namespace corvanta::cli {

namespace {

constexpr uint64_t kDiskSectors = 128ull << 11;  // 128 MiB
constexpr uint64_t kPartitionStart = 2048;
constexpr uint64_t kExtent = 8192;               // 4 MiB
constexpr uint64_t kVirtualBytes = 12ull << 20;
constexpr uint64_t kFileSystemStart = 2048;      // sectors, inside the virtual disk
constexpr uint64_t kLvmPartitionSectors = 64ull << 11;  // 64 MiB
constexpr uint64_t kExtPartitionStart = kPartitionStart + kLvmPartitionSectors;
constexpr uint64_t kExtVolumeExtents = 12;        // 48 MiB of file system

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
    withFileSystem = RunQuietly({"mkfs.ext4", "-q", "-F", "-L", "corvanta-demo", "-E",
                                 "offset=" + std::to_string(kFileSystemStart * 512), scratch, size});
    if (withFileSystem) {
        std::ifstream in(scratch, std::ios::binary);
        in.read(reinterpret_cast<char*>(disk.data()), long(disk.size()));
    }
    std::filesystem::remove(scratch);
    return disk;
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
    write(folder + "/6e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b.vhd", parentBytes);
    write(folder + "/7f2a3b4c-5d6e-4f70-9b0c-1d2e3f4a5b6c.vhd", childBytes);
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
    VhdBuilder parent(parentSpec);
    for (uint64_t s = 0; s < kVirtualBytes / 512; ++s) {
        std::span<const uint8_t> sector(virtualDisk.data() + s * 512, 512);
        if (!std::all_of(sector.begin(), sector.end(), [](uint8_t b) { return b == 0; })) parent.WriteSectors(s, sector);
    }
    VhdImageSpec childSpec = parentSpec;
    childSpec.diskType = 4;
    childSpec.uniqueId = RandomGuid();
    childSpec.parentUniqueId = parentSpec.uniqueId;
    childSpec.parentTimeStamp = parentSpec.timeStamp;
    childSpec.parentFileName = "VHD000.vhd";
    VhdBuilder child(childSpec);
    std::string note = "Written by the differencing image of Corvanta's demo disk.\n";
    std::vector<uint8_t> sector(512, 0);
    std::copy(note.begin(), note.end(), sector.begin());
    child.WriteSectors(kVirtualBytes / 512 - 8, sector);  // the virtual disk's last sectors
    std::vector<uint8_t> parentBytes = parent.Build(), childBytes = child.Build();

    // The repository: MGT at extent 0, the parent at extents 1-4, the child at 5.
    VgSpec vg;
    vg.name = "VG_XenStorage-0d3e5f70-1a2b-4c3d-8e9f-a0b1c2d3e4f5";
    vg.extentSize = uint32_t(kExtent);
    vg.deviceSectors = kLvmPartitionSectors;
    vg.volumes = {{"MGT", {{0, 1, 0}}},
                  {"VHD-1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0", {{0, 4, 1}}},
                  {"VHD-9a8b7c6d-5e4f-4031-9273-849506172839", {{0, 1, 5}}}};
    std::vector<uint8_t> pv = PhysicalVolumeHead(vg);

    // The EXT repository: one volume over extents 0-11 of the second partition.
    std::vector<uint8_t> extFileSystem = ExtRepositoryFileSystem(path + ".scratch", parentBytes, childBytes);
    VgSpec extVg;
    extVg.name = "XSLocalEXT-2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
    extVg.extentSize = uint32_t(kExtent);
    extVg.deviceSectors = kDiskSectors - 34 - kExtPartitionStart;
    extVg.volumes = {{"2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901", {{0, kExtVolumeExtents, 0}}}};

    Guid16 diskGuid = RandomGuid();
    GptPartitionSpec partition;
    partition.firstSector = kPartitionStart;
    partition.lastSector = kExtPartitionStart - 1;
    partition.typeGuid = StoredGuid("E6D6D379-F507-44C2-A23C-238F2A3DF928");
    partition.uniqueGuid = RandomGuid();
    partition.name = "storage repository";
    GptPartitionSpec extPartition = partition;
    extPartition.firstSector = kExtPartitionStart;
    extPartition.lastSector = kDiskSectors - 34;
    extPartition.uniqueGuid = RandomGuid();
    extPartition.name = "ext storage repository";
    GptImage gpt = BuildGpt(kDiskSectors, diskGuid, {partition, extPartition});

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](uint64_t sector, const std::vector<uint8_t>& bytes) {
        out.seekp(long(sector * 512));
        out.write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    };
    put(0, gpt.primary);
    put(kPartitionStart, pv);
    put(kPartitionStart + vg.peStart + 1 * kExtent, parentBytes);
    put(kPartitionStart + vg.peStart + 5 * kExtent, childBytes);
    if (!extFileSystem.empty()) {
        put(kExtPartitionStart, PhysicalVolumeHead(extVg));
        put(kExtPartitionStart + extVg.peStart, extFileSystem);
    }
    put(gpt.backupFirstSector, gpt.backup);
    out.close();
    if (!out) {
        PrintError("cannot write " + path);
        return kExitFailure;
    }
    std::fprintf(stderr, "Wrote the demo disk %s (%s). Try:\n  corvanta-cli --drive %s tree --quick\n", path.c_str(),
                 withFileSystem && !extFileSystem.empty()
                     ? "an LVM and an EXT repository, ext4 file systems inside the VHDs"
                     : "mkfs.ext4 not found: the LVM repository only, no file systems inside",
                 path.c_str());
    return kExitOk;
}

}  // namespace corvanta::cli
