// Using a disk in place: the core's random-access reader, a FUSE mount of the demo
// disk, the NBD server and the conversions qemu-img writes from it. Each read is
// checked against what the raw export writes. Tests that need FUSE, root or loop
// devices say so and are skipped where those are missing.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "access/disk_address.h"
#include "access/disk_reader.h"
#include "access/reader_drive.h"
#include "partitions/partition_table.h"
#include "access/read_problems.h"
#include "storage/drive.h"
#include "testkit/demo_reference.h"
#include "testkit/disk_builder.h"
#include "testkit/loop_device.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "storage/bytes.h"
#include "vhd/vhd_writer.h"

extern char** environ;

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

// A chain of a dynamic parent and a differencing child in memory, and what its
// merged disk must read as.
struct MemoryChain {
    std::vector<uint8_t> bytes, expected;
    VhdChain chain;
    uint64_t childAt = 0;
};

MemoryChain BuildChain() {
    MemoryChain m;
    const uint64_t size = 8 << 20;
    VhdImageSpec parentSpec;
    parentSpec.virtualSize = size;
    parentSpec.uniqueId = RandomGuid();
    VhdBuilder parent(parentSpec);
    m.expected.assign(size, 0);
    for (uint64_t s = 0; s < size / 512; s += 97) {
        std::vector<uint8_t> sector(512, uint8_t(s * 7 + 1));
        parent.WriteSectors(s, sector);
        std::copy(sector.begin(), sector.end(), m.expected.begin() + long(s * 512));
    }
    VhdImageSpec childSpec = parentSpec;
    childSpec.diskType = 4;
    childSpec.uniqueId = RandomGuid();
    childSpec.parentUniqueId = parentSpec.uniqueId;
    VhdBuilder child(childSpec);
    for (uint64_t s : {uint64_t(5), uint64_t(4096), uint64_t(16000)}) {
        std::vector<uint8_t> sector(512, 0xC0 | uint8_t(s & 0xF));
        child.WriteSectors(s, sector);
        std::copy(sector.begin(), sector.end(), m.expected.begin() + long(s * 512));
    }
    auto p = parent.Build(), c = child.Build();
    m.childAt = (p.size() + 511) / 512 * 512;
    m.bytes = p;
    m.bytes.resize(m.childAt);
    m.bytes.insert(m.bytes.end(), c.begin(), c.end());
    return m;
}

TEST(DiskReader, ReadsAnyRangeOfAMergedChainAndNamesWhatCannotBeRead) {
    MemoryChain m = BuildChain();
    auto drive = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(m.bytes));
    VhdLocation child, parent;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(m.childAt / 512), child));
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(0), parent));
    m.chain.images = {child, parent};
    DiskReader reader(drive.get(), m.chain);
    ASSERT_EQ(reader.Size(), m.expected.size());
    EXPECT_FALSE(reader.ParentMissing());
    struct Range {
        uint64_t offset;
        size_t length;
    } ranges[] = {{0, 512}, {1, 1000}, {4096 * 512 - 7, 4096}, {0, 8 << 20}, {(8 << 20) - 10, 100}, {3 << 20, 1 << 20}};
    for (const auto& r : ranges) {
        std::vector<uint8_t> out(r.length, 0xEE);
        DiskReadOutcome outcome;
        size_t n = reader.Read(r.offset, r.length, out.data(), outcome);
        size_t want = size_t(std::min<uint64_t>(r.length, m.expected.size() - r.offset));
        ASSERT_EQ(n, want) << r.offset;
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(n), m.expected.begin() + long(r.offset))) << r.offset;
    }
    // Reads from many threads at once see the same bytes.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> out(300000);
            for (uint64_t at = uint64_t(t) * 4099; at + out.size() <= m.expected.size(); at += 1 << 20) {
                DiskReadOutcome outcome;
                reader.Read(at, out.size(), out.data(), outcome);
                if (!std::equal(out.begin(), out.end(), m.expected.begin() + long(at))) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);

    // The child's data sector of virtual sector 4096 cannot be read: EIO and its
    // drive sector, or zeros when asked.
    const uint64_t bad = m.childAt / 512 + DriveSectorOf(child, 4096) - m.childAt / 512;
    drive->FailSector(bad);
    std::vector<uint8_t> out(4096);
    DiskReadOutcome failed;
    reader.Read(4095 * 512, out.size(), out.data(), failed);
    EXPECT_EQ(failed.error, EIO);
    ASSERT_EQ(failed.unreadable.size(), 1u);
    EXPECT_EQ(failed.unreadable[0], bad);
    DiskReader zeros(drive.get(), m.chain, std::nullopt, true);
    DiskReadOutcome zeroed;
    zeros.Read(4095 * 512, out.size(), out.data(), zeroed);
    EXPECT_EQ(zeroed.error, 0);
    EXPECT_EQ(zeroed.unreadableCount, 1u);
    EXPECT_EQ(out[512], 0);  // sector 4096
    EXPECT_EQ(out[0], m.expected[4095 * 512]);

    // Without its parent the chain says so before any read; a window reads a part.
    VhdChain orphan;
    orphan.images = {child};
    EXPECT_TRUE(DiskReader(drive.get(), orphan).ParentMissing());
    DiskReader window(drive.get(), m.chain, ByteWindow{97 * 512, 512});
    EXPECT_EQ(window.Size(), 512u);
    DiskReadOutcome w;
    ASSERT_EQ(window.Read(0, 4096, out.data(), w), 512u);
    EXPECT_EQ(out[0], m.expected[97 * 512]);
    // A window of 0 bytes is empty, not the whole disk; a start past any disk does
    // not wrap round to its beginning.
    EXPECT_EQ(DiskReader(drive.get(), m.chain, ByteWindow{0, 0}).Size(), 0u);
    EXPECT_EQ(DiskReader(drive.get(), m.chain, PartitionWindow(uint64_t(1) << 57, 8)).Size(), 0u);
    EXPECT_EQ(PartitionWindow(uint64_t(1) << 57, 8).start, UINT64_MAX / 512 * 512);
}

// corvanta-cli running in the background (mount, serve), its standard error in a file.
class Background {
public:
    // `ownGroup`: in a process group of its own, as a command typed at a terminal is,
    // so that Group() can signal it as Ctrl-C there does.
    Background(std::vector<std::string> args, const std::string& errFile, const std::vector<std::string>& env = {},
               bool ownGroup = false) {
        args.insert(args.begin(), Binary("corvanta-cli"));
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        envText.insert(envText.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        }
        posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() {
        if (pid_ > 0) {
            kill(pid_, SIGINT);
            Wait();
        }
    }
    bool Running() {
        int status;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    int Signal(int s) { return kill(pid_, s); }
    int SignalGroup(int s) { return kill(-pid_, s); }
    // Its exit status, or -1 when it had not ended within two minutes (then killed):
    // a command that hangs fails its test rather than the whole run.
    int Wait() {
        int status = 0;
        if (pid_ <= 0) return -1;
        for (int tick = 0;; ++tick) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) break;
            if (tick == 12000) {
                ADD_FAILURE() << "corvanta-cli did not end within 120 s";
                kill(-pid_, SIGKILL);
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
};

bool IsMountPoint(const std::string& folder) {
    struct stat a {}, b {};
    return stat(folder.c_str(), &a) == 0 && stat((folder + "/..").c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// Waits (up to 30 s) for `ready`, while the process runs.
template <typename Ready>
bool WaitFor(Background& process, Ready ready) {
    for (int i = 0; i < 3000; ++i) {
        if (ready()) return true;
        if (!process.Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string ReadText(const std::string& path) {
    auto bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

class InPlace : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: FUSE mounts cannot be tested";
    }
    const DemoReference& demo = SharedDemo();
    TempDir dir;
};

TEST_F(InPlace, AMountedDiskReadsAsItsExportAndRefusesWrites) {
    std::string folder = dir.File("mnt");
    fs::create_directory(folder);
    Background mount({"--drive", demo.disk, "mount", "0/0", folder}, dir.File("mount.err"));
    ASSERT_TRUE(WaitFor(mount, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("mount.err"));
    EXPECT_TRUE(ReadAll(folder + "/VHD001/disk.img") == demo.childRaw);
    EXPECT_TRUE(ReadAll(folder + "/VHD000/disk.img") == demo.parentRaw);
    EXPECT_EQ(ReadAll(folder + "/VHD003/partition-000.img").size(), 11u << 20);
    EXPECT_NE(ReadText(folder + "/VHD002/info.txt").find("  Parent: VHD 003\n"), std::string::npos);
    int fd = open((folder + "/VHD001/disk.img").c_str(), O_WRONLY);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(mkdir((folder + "/new").c_str(), 0755), 0);

    // A partition file loop-mounts, and the guest's files read back.
    ScopedLoopDevice probe(demo.disk);
    if (probe.ok()) {
        std::string guest = dir.File("guest");
        fs::create_directory(guest);
        auto r = RunCommand({"mount", "-o", "ro,loop,noload", folder + "/VHD001/partition-000.img", guest});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadText(guest + "/readme.txt"), "A file of the demo disk's guest, read without an export.\n");
        // Ctrl-C while the loop device holds a file open: it is named and waited for.
        mount.Signal(SIGINT);
        EXPECT_TRUE(WaitFor(mount, [&] { return ReadText(dir.File("mount.err")).find("still open") != std::string::npos; }));
        EXPECT_TRUE(IsMountPoint(folder));
        RunCommand({"umount", guest});
    } else {
        mount.Signal(SIGINT);
    }
    // Ctrl-C unmounts once nothing is open.
    EXPECT_EQ(mount.Wait(), 0) << ReadText(dir.File("mount.err"));
    EXPECT_FALSE(IsMountPoint(folder));
}

TEST_F(InPlace, AnUnreadableSectorIsEioOrZerosWhenAsked) {
    // The drive sector of the child's own note sector (the demo's VHD 001 begins at
    // drive sector 45056: extent 5 of its LVM repository).
    const uint64_t noteSector = (12u << 20) / 512 - 8;
    auto drive = FileDrive::Open(demo.disk, nullptr);
    ASSERT_TRUE(drive);
    VhdLocation child;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(45056), child));
    const uint64_t driveSector = DriveSectorOf(child, noteSector);
    ASSERT_GT(driveSector, 45056u);
    std::string folder = dir.File("mnt");
    fs::create_directory(folder);
    const std::string fail = "CORVANTA_FAIL_SECTORS=0:" + std::to_string(driveSector);
    {
        Background mount({"--drive", demo.disk, "mount", "0/0/1", folder}, dir.File("eio.err"), {fail});
        ASSERT_TRUE(WaitFor(mount, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("eio.err"));
        int fd = open((folder + "/disk.img").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint8_t sector[512];
        EXPECT_EQ(pread(fd, sector, 512, off_t(noteSector * 512)), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(pread(fd, sector, 512, 0), 512);  // the rest reads
        close(fd);
        mount.Signal(SIGINT);
        EXPECT_EQ(mount.Wait(), 0);
        EXPECT_NE(ReadText(dir.File("eio.err")).find("drive sector " + std::to_string(driveSector) + " cannot be read"),
                  std::string::npos);
    }
    Background zeros({"--drive", demo.disk, "mount", "0/0/1", folder, "--zeros"}, dir.File("zeros.err"), {fail});
    ASSERT_TRUE(WaitFor(zeros, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("zeros.err"));
    auto bytes = ReadAll(folder + "/disk.img");
    ASSERT_EQ(bytes.size(), demo.childRaw.size());
    EXPECT_EQ(bytes[noteSector * 512], 0);
    std::fill(bytes.begin() + long(noteSector * 512), bytes.begin() + long(noteSector * 512 + 512), uint8_t(0));
    std::vector<uint8_t> expected = demo.childRaw;
    std::fill(expected.begin() + long(noteSector * 512), expected.begin() + long(noteSector * 512 + 512), uint8_t(0));
    EXPECT_TRUE(bytes == expected);  // that sector alone reads as zeros
    zeros.Signal(SIGINT);
    EXPECT_EQ(zeros.Wait(), 0);
}

TEST(Serve, QemuReadsTheServedDiskAsItsExport) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    std::string socket = dir.File("disk.sock");
    Background serve({"--drive", demo.disk, "serve", "0/0/1", "--socket", socket}, dir.File("serve.err"));
    ASSERT_TRUE(WaitFor(serve, [&] { return fs::exists(socket); })) << ReadText(dir.File("serve.err"));
    std::string raw = dir.File("served.raw");
    auto r = RunCommand({"qemu-img", "convert", "-f", "raw", "nbd+unix:///?socket=" + socket, raw});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(raw) == demo.childRaw);
    serve.Signal(SIGINT);
    EXPECT_EQ(serve.Wait(), 0);
    EXPECT_FALSE(fs::exists(socket));
    // Exactly one of --socket and --port.
    EXPECT_EQ(RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "serve", "0/0/1"}).status, 2);
}

// Clients killed in the middle of reads do not end the server; a server that
// crashes all the same is named, and serve ends with 1.
TEST(Serve, OutlivesKilledClientsAndNamesACrash) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    std::string socket = dir.File("disk.sock");
    Background serve({"--drive", demo.disk, "serve", "0/0/1", "--socket", socket}, dir.File("serve.err"));
    ASSERT_TRUE(WaitFor(serve, [&] { return fs::exists(socket); })) << ReadText(dir.File("serve.err"));
    for (int i = 0; i < 10; ++i) {
        pid_t client = 0;
        std::string uri = "nbd+unix:///?socket=" + socket;
        char* argv[] = {const_cast<char*>("nbdcopy"), uri.data(), const_cast<char*>("null:"), nullptr};
        ASSERT_EQ(posix_spawnp(&client, "nbdcopy", nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + 3 * i));
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
    }
    ASSERT_TRUE(serve.Running()) << ReadText(dir.File("serve.err"));
    auto r = RunCommand({"qemu-img", "convert", "-f", "raw", "nbd+unix:///?socket=" + socket, dir.File("served.raw")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadAll(dir.File("served.raw")) == demo.childRaw);
    // nbdkit itself dying (here made to abort) is a failure, and said.
    RunCommand({"pkill", "-ABRT", "-f", "nbdkit.*" + socket});
    EXPECT_EQ(serve.Wait(), 1);
    EXPECT_NE(ReadText(dir.File("serve.err")).find("nbdkit crashed (signal 6"), std::string::npos)
        << ReadText(dir.File("serve.err"));
}

// Ctrl-C at the terminal during a conversion reaches qemu-img and us, not nbdkit:
// nbdkit is ended once its client is gone, without an assertion's abort.
TEST(Convert, CtrlCEndsAConversionCleanly) {
    TempDir dir;
    const std::string disk = dir.File("disk.img");
    // A raw disk of 8 GiB (sparse): long enough to be stopped half-way.
    LayLvmRepository(disk, "VG_XenStorage-8b9c0d1e-2f3a-4b4c-8d5e-6f7a8b9c0d1e",
                     {{"LV-8b9c0d1e-2f3a-4b4c-8d5e-6f7a8b9c0d1e", std::vector<uint8_t>(4096, 1), {}, 2048}});
    Background convert({"--drive", disk, "export", "qcow2", "0/0/0", "--to", dir.path()}, dir.File("convert.err"), {},
                       true);
    ASSERT_TRUE(WaitFor(convert, [&] { return ReadText(dir.File("convert.err")).find("qemu-img: ") != std::string::npos; }))
        << ReadText(dir.File("convert.err"));
    convert.SignalGroup(SIGINT);
    EXPECT_EQ(convert.Wait(), 130);
    const std::string err = ReadText(dir.File("convert.err"));
    EXPECT_EQ(err.find("Assertion"), std::string::npos) << err;
    EXPECT_EQ(err.find("nbdkit crashed"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped:"), std::string::npos) << err;
}

TEST(Convert, QcowVmdkAndVhdxCompareEqualToTheRawExport) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    std::string out = dir.File("out");
    fs::create_directory(out);
    WriteAt(dir.File("child.raw"), 0, demo.childRaw);
    for (const std::string format : {"qcow2", "vmdk", "vhdx"}) {
        auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", format, "0/0/1", "--to", out});
        ASSERT_EQ(r.status, 0) << format << r.err;
        std::string file = out + "/VHD001." + format;
        EXPECT_FALSE(fs::exists(file + ".partial"));
        auto compare = RunCommand({"qemu-img", "compare", "-f", "raw", "-F", format, dir.File("child.raw"), file});
        EXPECT_EQ(compare.status, 0) << format << compare.out << compare.err;
    }
    // Again without --force: refused, the file left as it was.
    EXPECT_EQ(RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", out}).status, 1);
    // One partition of a disk.
    auto part = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1/0", "--to", out});
    ASSERT_EQ(part.status, 0) << part.err;
    std::vector<uint8_t> partition(demo.childRaw.begin() + 2048 * 512, demo.childRaw.end());
    WriteAt(dir.File("partition.raw"), 0, partition);
    EXPECT_EQ(RunCommand({"qemu-img", "compare", "-f", "raw", "-F", "qcow2", dir.File("partition.raw"),
                          out + "/VHD001-partition-000.qcow2"})
                  .status,
              0);
}

// A partition entry past the disk's end is clipped to nothing: serve and convert
// refuse it, saying why, rather than serving the whole disk.
TEST(Convert, APartitionOfNoBytesIsRefused) {
    TempDir dir;
    const std::string disk = dir.File("disk.img");
    VhdImageSpec spec;
    spec.virtualSize = 8 << 20;
    spec.uniqueId = RandomGuid();
    VhdBuilder builder(spec);
    std::vector<uint8_t> mbr(512, 0);
    WriteLe(mbr, 446 + 4, 1, 0x83);
    WriteLe(mbr, 446 + 8, 4, 40000);  // the disk has 16384 sectors
    WriteLe(mbr, 446 + 12, 4, 100);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    builder.WriteSectors(0, mbr);
    LayLvmRepository(disk, "VG_XenStorage-7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", {{"VHD-7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d", builder.Build()}});
    for (std::vector<std::string> args : {std::vector<std::string>{"export", "qcow2", "0/0/0/0", "--to", dir.path()},
                                          std::vector<std::string>{"serve", "0/0/0/0", "--socket", dir.File("s")}}) {
        args.insert(args.begin(), {Binary("corvanta-cli"), "--drive", disk});
        auto r = RunCommand(args);
        EXPECT_EQ(r.status, 1) << args[3] << r.err;
        EXPECT_NE(r.err.find("Partition 000 holds no bytes"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.File("VHD000-partition-000.qcow2")));
}

// Two conversions to one name: while one holds NAME.partial (its lock held here, as
// a running export holds it), a second is refused and touches neither file.
TEST(Convert, ASecondConversionToTheSameNameIsRefused) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    const std::string partial = dir.File("VHD001.qcow2.partial");
    WriteAt(partial, 0, std::vector<uint8_t>(4096, 0xF1));
    int held = ::open(partial.c_str(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", dir.path()});
    ::close(held);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("another export is writing it now"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll(partial) == std::vector<uint8_t>(4096, 0xF1));
    EXPECT_FALSE(fs::exists(dir.File("VHD001.qcow2")));
    // Once it is free, the conversion takes the leftover over and finishes.
    r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(partial));
}

}  // namespace

namespace {

// The demo's VHD 001 (differencing, drive sector 45056) over VHD 000 (dynamic, 12288).
constexpr uint64_t kDemoChildAt = 45056, kDemoParentAt = 12288;

}  // namespace

// A block whose bitmap cannot be read: its sectors are a guess, so a read of it in
// place fails with EIO (the block named once), unless --zeros; a conversion names it
// and ends with 3, as the raw export does.
TEST_F(InPlace, AnUnreadableBitmapIsEioInPlaceAndNamedByConversions) {
    auto drive = FileDrive::Open(demo.disk, nullptr);
    ASSERT_TRUE(drive);
    VhdLocation child;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(kDemoChildAt), child));
    uint64_t block = 0;
    while (child.table[block] == 0xFFFFFFFF) ++block;
    const uint64_t bitmap = kDemoChildAt + child.table[block];
    const std::string fail = "CORVANTA_FAIL_SECTORS=0:" + std::to_string(bitmap);
    const std::string named = "its bitmap (drive sector " + std::to_string(bitmap) + ") cannot be read";

    std::string folder = dir.File("mnt");
    fs::create_directory(folder);
    {
        Background mount({"--drive", demo.disk, "mount", "0/0/1", folder}, dir.File("eio.err"), {fail});
        ASSERT_TRUE(WaitFor(mount, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("eio.err"));
        int fd = open((folder + "/disk.img").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> bytes(4096);
        EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), off_t(block * (2 << 20))), -1);
        EXPECT_EQ(errno, EIO);
        close(fd);
        mount.Signal(SIGINT);
        EXPECT_EQ(mount.Wait(), 0);
        EXPECT_NE(ReadText(dir.File("eio.err")).find(named), std::string::npos) << ReadText(dir.File("eio.err"));
    }
    const std::string out = dir.File("out");
    fs::create_directory(out);
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", out}, "", {fail});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "img", "0/0/1", "--to", out}, "", {fail});
    EXPECT_EQ(r.status, 3) << r.err;
}

// A missing parent's sectors are counted from the chain: a conversion says the same
// number as the raw export, though its reader skips what the extents call holes.
TEST(Convert, AMissingParentsSectorsAreCountedAsTheRawExportCountsThem) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    // The parent's dynamic header unreadable: the parent is left out (which makes the
    // exports end with 1, the scan having failed to read it), and VHD 001 becomes VHD
    // 000, its parent not found.
    const std::string fail = "CORVANTA_FAIL_SECTORS=0:" + std::to_string(kDemoParentAt + 1);
    auto count = [](const std::string& err) {
        const std::string key = "parent not found: ";
        size_t at = err.find(key);
        return at == std::string::npos ? std::string() : err.substr(at + key.size(), err.find(' ', at + key.size()) - at - key.size());
    };
    const std::string out = dir.File("out");
    fs::create_directory(out);
    auto raw = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "img", "0/0/0", "--to", out}, "", {fail});
    EXPECT_EQ(raw.status, 1) << raw.err;
    EXPECT_NE(raw.err.find(" 45056 "), std::string::npos) << raw.err;
    auto vmdk = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "vmdk", "0/0/0", "--to", out}, "", {fail});
    EXPECT_EQ(vmdk.status, 1) << vmdk.err;
    EXPECT_FALSE(count(raw.err).empty()) << raw.err;
    EXPECT_EQ(count(vmdk.err), count(raw.err)) << vmdk.err;
}

namespace {

// A drive whose length can be cut, as a failing disk that drops off the bus reads.
class ShrinkingDrive : public MemoryDrive {
public:
    using MemoryDrive::MemoryDrive;
    bool Length(uint64_t& bytes) override {
        bytes = length;
        return true;
    }
    uint64_t length = 1 << 20;
};

}  // namespace

// A failing drive does not flood the terminal nor grow memory: the first sectors
// are named, the rest counted for the end; a drive that shrank is said once.
TEST(ReadProblems, NamedWithinBoundsTheRestCounted) {
    ShrinkingDrive drive(std::vector<uint8_t>(1 << 20));
    ReadProblems problems(&drive);
    size_t lines = 0;
    for (uint64_t sector = 0; sector < 300; ++sector) {
        DiskReadOutcome outcome;
        outcome.unreadable = {sector};
        outcome.unreadableCount = 1;
        lines += problems.Note(outcome, true).size();
        lines += problems.Note(outcome, true).size();  // the same sector again says nothing
    }
    EXPECT_EQ(lines, ReadProblems::kNamedSectors);
    EXPECT_NE(problems.Summary().find("400 more reads of unreadable sectors"), std::string::npos) << problems.Summary();

    ReadProblems gone(&drive);
    drive.length = 4096;
    std::vector<std::string> said;
    for (uint64_t sector = 1000; sector < 1100; ++sector) {
        DiskReadOutcome outcome;
        outcome.unreadable = {sector};
        outcome.unreadableCount = 1;
        for (auto& line : gone.Note(outcome, true)) said.push_back(line);
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("shrank from 1048576 to 4096 bytes"), std::string::npos) << said[0];
    EXPECT_NE(gone.Summary().find("100 more"), std::string::npos) << gone.Summary();
}

// Bytes written into the image file while it is mounted are not served as the disk:
// the change is seen (within a second or so), the kernel's cache of the mount is
// dropped, every read fails with EIO from then on, and that is said once.
TEST_F(InPlace, ASourceChangedUnderTheMountIsNotServed) {
    const std::string image = dir.File("demo.img");
    fs::copy_file(demo.disk, image);
    std::string folder = dir.File("mnt");
    fs::create_directory(folder);
    Background mount({"--drive", image, "mount", "0/0/1", folder}, dir.File("mount.err"));
    ASSERT_TRUE(WaitFor(mount, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("mount.err"));
    int fd = open((folder + "/disk.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes(1 << 20);
    ASSERT_EQ(pread(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));  // now in the kernel's cache
    WriteAt(image, 45056 * 512 + 4096 * 512, std::vector<uint8_t>(4096, 0xEE));
    bool failed = false;
    for (int i = 0; i < 500 && !failed; ++i) {
        failed = pread(fd, bytes.data(), bytes.size(), 0) < 0 && errno == EIO;
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(failed) << "reads still served after the image was written to";
    close(fd);
    mount.Signal(SIGINT);
    EXPECT_EQ(mount.Wait(), 0);
    const std::string err = ReadText(dir.File("mount.err"));
    const std::string said = "was written to while it is read";
    ASSERT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << err;
}

// Messages that send a person the right way: a mount whose program was killed, a
// socket left by a server that ended, a file where a folder is asked for, and a block
// table entry outside its volume (not a drive sector).
TEST_F(InPlace, MessagesThatSayWhatToDo) {
    const std::string folder = dir.File("m1");
    fs::create_directory(folder);
    {
        Background mount({"--drive", demo.disk, "mount", "0/0/1", folder}, dir.File("mount.err"));
        ASSERT_TRUE(WaitFor(mount, [&] { return IsMountPoint(folder); })) << ReadText(dir.File("mount.err"));
        mount.Signal(SIGKILL);
        mount.Wait();
    }
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "mount", "0/0/1", folder});
    RunCommand({"fusermount3", "-u", folder});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("fusermount3 -u " + folder), std::string::npos) << r.err;

    // A socket whose server is gone.
    const std::string socketPath = dir.File("stale.sock");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "serve", "0/0/1", "--socket", socketPath});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("left by a server that has ended: remove it (rm " + socketPath + ")"), std::string::npos) << r.err;

    WriteAt(dir.File("file"), 0, {1});
    r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", dir.File("file")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--to takes a folder"), std::string::npos) << r.err;

    // A block table entry far past the image's volume.
    const std::string disk = dir.File("disk.img");
    VhdImageSpec spec;
    spec.virtualSize = 8 << 20;
    spec.uniqueId = RandomGuid();
    VhdBuilder builder(spec);
    builder.WriteSectors(0, std::vector<uint8_t>(512, 0x11));
    builder.WriteSectors(4096, std::vector<uint8_t>(512, 0x22));
    auto vhd = builder.Build();
    WriteBe(vhd, 1536 + 4, 4, 0x7FFFFF00);
    LayLvmRepository(disk, "VG_XenStorage-9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f", {{"VHD-9c0d1e2f-3a4b-4c5d-8e6f-7a8b9c0d1e2f", vhd}});
    const std::string out = dir.File("out");
    fs::create_directory(out);
    r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "export", "img", "0/0/0", "--to", out});
    EXPECT_EQ(r.status, 3) << r.err;
    // Said by the disk's own sectors (block 1 of 2 MiB: virtual sectors 4096-8191), and where the table points.
    EXPECT_NE(r.err.find("sectors read as zeros: virtual sectors 4096-8191: the block table places them outside the "
                         "image's volume or file (image sectors from " + std::to_string(0x7FFFFF00 + 1)),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("drive sectors " + std::to_string(0x7FFFFF00 + 1)), std::string::npos) << r.err;
}

// What a conversion killed with SIGKILL leaves in the temporary folder (its private
// folder: socket, report) is removed by the next run; a live run's is left alone.
TEST(Convert, LeftoversOfEndedRunsAreRemoved) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    pid_t ended = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    ASSERT_EQ(posix_spawnp(&ended, "true", nullptr, nullptr, argv, environ), 0);
    waitpid(ended, nullptr, 0);
    const std::string leftover = "/tmp/corvanta-convert-" + std::to_string(ended) + "-Ab12Cd";
    const std::string live = "/tmp/corvanta-convert-" + std::to_string(getpid()) + "-Ef34Gh";
    for (const std::string& folder : {leftover, live}) {
        fs::create_directory(folder);
        WriteAt(folder + "/zeros.txt", 0, {'x'});
    }
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", demo.disk, "export", "qcow2", "0/0/1", "--to", dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(live + "/zeros.txt"));
    fs::remove_all(live);
}

// Serving beyond this machine is said to be what it is.
TEST(Serve, ListeningBeyondLoopbackIsWarnedOf) {
    TempDir dir;
    const DemoReference& demo = SharedDemo();
    const int port = 20000 + getpid() % 20000;
    Background serve({"--drive", demo.disk, "serve", "0/0/1", "--port", std::to_string(port), "--bind", "0.0.0.0"},
                     dir.File("serve.err"));
    ASSERT_TRUE(WaitFor(serve, [&] { return ReadText(dir.File("serve.err")).find("serving ") != std::string::npos; }))
        << ReadText(dir.File("serve.err"));
    serve.Signal(SIGINT);
    serve.Wait();
    EXPECT_NE(ReadText(dir.File("serve.err")).find("warning: listening on 0.0.0.0: anyone who can reach port"),
              std::string::npos)
        << ReadText(dir.File("serve.err"));
}

// A disk's address and its text (the plugin's parameter): read back as written;
// anything else is refused with a reason.
TEST(DiskAddress, ItsTextReadsBackAndNothingElseDoes) {
    DiskAddress address;
    ImagePlace child{0, 45056, 8192, ImageKind::kDifferencing, RandomGuid()};
    ImagePlace raw{2, 77824, 0, ImageKind::kRaw, {}};
    // A deleted disk's image is known by its volume's identity, with or without a uuid.
    ImagePlace deleted{2, 90112, 16, ImageKind::kRaw, {}, "FP6Sgz-VdFk-Q0e2-unQM-DhR6-wH3J-jeOnQV", 6};
    ImagePlace deletedVhd = child;
    deletedVhd.volumeId = "abc-def";
    deletedVhd.seqno = 12;
    address.images = {child, raw, deleted, deletedVhd};
    std::string error;
    auto back = ParseAddressText(AddressText(address), error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->images.size(), 4u);
    EXPECT_EQ(back->images[2].volumeId, deleted.volumeId);
    EXPECT_EQ(back->images[2].seqno, 6u);
    EXPECT_EQ(back->images[3].volumeId, "abc-def");
    EXPECT_EQ(back->images[3].uniqueId, child.uniqueId);
    EXPECT_TRUE(back->images[0].volumeId.empty());
    EXPECT_EQ(back->images[0].uniqueId, child.uniqueId);
    EXPECT_EQ(back->images[0].kind, ImageKind::kDifferencing);
    EXPECT_EQ(back->images[1].drive, 2u);
    EXPECT_EQ(back->images[1].firstSector, 77824u);
    for (const char* bad : {"", "dynamic:0:1", "fixed:0:1:2", "raw:x:1:2", "raw:0:1:2:not-a-uuid", "raw:0:1:2,",
                            "raw:99999999999:1:2", "raw:0:1:2::id", "raw:0:1:2::@4", "raw:0:1:2::a b@4"})
        EXPECT_FALSE(ParseAddressText(bad, error)) << bad;
}

// A disk read as a drive: the partition code reads a guest's table through it
// unchanged; an unreadable sector reads as zeros and is logged as the disk's own.
TEST(ReaderDrive, ThePartitionCodeReadsAGuestDiskThroughIt) {
    MemoryChain m = BuildChain();
    auto drive = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(m.bytes));
    VhdLocation child, parent;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(m.childAt / 512), child));
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(0), parent));
    m.chain.images = {child, parent};
    // Sector 0 of the disk holds an MBR with one partition from sector 2048.
    std::vector<uint8_t> mbr(512, 0);
    WriteLe(mbr, 446 + 4, 1, 0x83);
    WriteLe(mbr, 446 + 8, 4, 2048);
    WriteLe(mbr, 446 + 12, 4, 8192);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    const uint64_t parentSector0 = DriveSectorOf(parent, 0);
    std::copy(mbr.begin(), mbr.end(), m.bytes.begin() + long(parentSector0 * 512));
    auto memory = std::make_unique<FaultyDrive>(std::make_unique<MemoryDrive>(m.bytes));
    ReaderDrive guest(std::make_shared<DiskReader>(memory.get(), m.chain, std::nullopt, true), "VHD 001");
    HardDriveInfo record;
    ReadPartitionTable(&guest, record);
    ASSERT_EQ(record.partitionCount, 1);
    EXPECT_EQ(record.partitions[0].startSector, 2048u);

    memory->FailSector(DriveSectorOf(child, 4096));
    std::vector<uint8_t> out(8192, 0xEE);
    const uint64_t before = guest.log()->Count();
    EXPECT_EQ(guest.ReadAt(4094 * 512, out).bytes, out.size());
    EXPECT_EQ(out[2 * 512], 0);  // disk sector 4096, as zeros
    EXPECT_EQ(guest.log()->SectorsSince(before), std::vector<uint64_t>{4096});
}
