// Files inside the guests, read without a mount: a guest disk made by real tools
// (mkntfs and ntfscp, mkfs.vfat and mtools, mkfs.ext4 -d and debugfs, mkfs.xfs with a
// prototype file, and the guest's own LVM), saved as a VHD in a repository; each file
// listed and copied out through corvanta-cli and compared byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "access/disk_address.h"
#include "partitions/hard_drives.h"
#include "scan/scan_jobs.h"
#include "scan/scan_runner.h"
#include "testkit/guards.h"
#include "lvm/metadata_writer.h"
#include "storage/drive.h"
#include "testkit/disk_builder.h"
#include "testkit/loop_device.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"
#include "vhd/vhd_image.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1 << 20;
// The guest disk's partitions (512-byte sectors): NTFS, FAT, ext4, and the guest's
// LVM physical volume, whose volume group holds "home" (ext4) and "root" (XFS).
constexpr uint64_t kNtfsAt = 2048, kNtfsSectors = 24 * 2048;
constexpr uint64_t kFatAt = kNtfsAt + kNtfsSectors, kFatSectors = 16 * 2048;
constexpr uint64_t kExtAt = kFatAt + kFatSectors, kExtSectors = 24 * 2048;
constexpr uint64_t kPvAt = kExtAt + kExtSectors, kPvSectors = 400 * 2048;
constexpr uint64_t kGuestBytes = (kPvAt + kPvSectors + 2048) * 512;
const std::string kAccented = "r\xC3\xA9sum\xC3\xA9 \xC3\xBC.txt";  // "résumé ü.txt"

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(seed + i * 7 + (i >> 9));
    return v;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The guest disk, its VHD in a repository, and the files it holds; made once.
struct Guest {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::string files = dir.File("files");
    bool ntfsMounted = false;  // ntfs-3g could mount (FUSE): the NTFS deleted file and link were made
    std::vector<uint8_t> big = Pattern(3 * kMiB + 123, 5);
    std::vector<uint8_t> invoice = Pattern(200000, 13);
    std::string longName;       // an NTFS name of 200 characters, 400 bytes in UTF-8

    Guest() {
        fs::create_directories(files);
        WriteAt(files + "/big.bin", 0, big);
        WriteAt(files + "/small.txt", 0, std::vector<uint8_t>{'h', 'i', '\n'});
        WriteAt(files + "/" + kAccented, 0, std::vector<uint8_t>{'e', '\n'});
        for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
        std::string guest = dir.File("guest.raw");
        MakeSparseFile(guest, kGuestBytes);
        MustRun({"sfdisk", "-q", guest}, "label: dos\nstart=" + std::to_string(kNtfsAt) + ", size=" + std::to_string(kNtfsSectors) +
                                             ", type=7\nstart=" + std::to_string(kFatAt) + ", size=" + std::to_string(kFatSectors) +
                                             ", type=c\nstart=" + std::to_string(kExtAt) + ", size=" + std::to_string(kExtSectors) +
                                             ", type=83\nstart=" + std::to_string(kPvAt) + ", size=" + std::to_string(kPvSectors) +
                                             ", type=8e\n");
        WriteAt(guest, kNtfsAt * 512, Ntfs());
        WriteAt(guest, kFatAt * 512, Fat());
        WriteAt(guest, kExtAt * 512, Ext("guestext", 24 * kMiB, true));
        // The guest's own LVM: our writer's physical volume, "home" (extents 0-3) and "root" (4-83).
        VgSpec vg;
        vg.name = "vg_guest";
        vg.deviceSectors = kPvSectors;
        vg.volumes.push_back({"home", {{0, 4, 0}}});
        vg.volumes.push_back({"root", {{0, 80, 4}}});
        WriteAt(guest, kPvAt * 512, PhysicalVolumeHead(vg));
        WriteAt(guest, (kPvAt + 2048) * 512, Ext("guesthome", 16 * kMiB, false));
        WriteAt(guest, (kPvAt + 2048 + 4 * 8192) * 512, Xfs());
        const std::string vhd = dir.File("guest.vhd");
        MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on", guest, vhd});
        fs::remove(guest);
        LayLvmRepository(disk, "VG_XenStorage-1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b",
                         {{"VHD-1f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1c", ReadAll(vhd)}});
    }

    std::vector<uint8_t> Ntfs() {
        const std::string image = dir.File("ntfs.img");
        MakeSparseFile(image, kNtfsSectors * 512);
        MustRun({"mkntfs", "-F", "-Q", "-q", "-L", "guestntfs", image});
        MustRun({"ntfscp", "-q", image, files + "/big.bin", "/big.bin"});
        MustRun({"ntfscp", "-q", image, files + "/small.txt", "/small.txt"});
        MustRun({"ntfscp", "-q", "-N", "secret", image, files + "/small.txt", "/small.txt"});
        MustRun({"ntfscp", "-q", image, files + "/small.txt", "/" + longName});
        // A folder, an accented name, a link, and a file then deleted, through ntfs-3g.
        const std::string mounted = dir.File("ntfs-mounted");
        fs::create_directory(mounted);
        if (access("/dev/fuse", R_OK | W_OK) == 0 && RunCommand({"ntfs-3g", image, mounted}).status == 0) {
            ntfsMounted = true;
            fs::create_directory(mounted + "/docs");
            fs::copy_file(files + "/" + kAccented, mounted + "/docs/" + kAccented);
            fs::create_symlink("docs/" + kAccented, mounted + "/link");
            WriteAt(mounted + "/gone.txt", 0, std::vector<uint8_t>(100, 'g'));
            // A file large enough to keep its data outside its record, deleted as
            // ntfs-3g (and Windows) delete: the freed record's sequence is counted up.
            fs::create_directories(mounted + "/Users/Ann/Documents");
            WriteAt(mounted + "/Users/Ann/Documents/old-invoice.pdf", 0, invoice);
            sync();
            fs::remove(mounted + "/gone.txt");
            fs::remove(mounted + "/Users/Ann/Documents/old-invoice.pdf");
            MustRun({"umount", mounted});
        }
        return ReadAll(image);
    }

    std::vector<uint8_t> Fat() {
        const std::string image = dir.File("fat.img");
        MakeSparseFile(image, kFatSectors * 512);
        MustRun({"mkfs.vfat", "-n", "GUESTFAT", image});
        MustRun({"mcopy", "-i", image, files + "/big.bin", "::/big.bin"});
        MustRun({"mmd", "-i", image, "::/docs"});
        MustRun({"mcopy", "-i", image, files + "/small.txt", "::/docs/small.txt"});
        MustRun({"mcopy", "-i", image, files + "/small.txt", "::/gone.txt"});
        MustRun({"mdel", "-i", image, "::/gone.txt"});
        return ReadAll(image);
    }

    std::vector<uint8_t> Ext(const std::string& label, uint64_t bytes, bool withDeleted) {
        const std::string content = dir.File("ext-" + label);
        fs::create_directories(content + "/docs");
        fs::copy_file(files + "/big.bin", content + "/big.bin");
        fs::copy_file(files + "/" + kAccented, content + "/docs/" + kAccented);
        fs::create_symlink("docs/" + kAccented, content + "/link");
        WriteAt(content + "/gone.txt", 0, std::vector<uint8_t>(100, 'g'));
        // Holes before, inside and after its data: read as zeros between its extents.
        WriteAt(content + "/sparse.bin", 3 * kMiB, Pattern(kMiB + 7, 9));
        WriteAt(content + "/sparse.bin", 4 * kMiB + 200 * 1024, Pattern(5000, 11));
        fs::resize_file(content + "/sparse.bin", 6 * kMiB);
        const std::string image = dir.File(label + ".img");
        MakeSparseFile(image, bytes);
        MustRun({"mkfs.ext4", "-q", "-F", "-L", label, "-d", content, image});
        if (withDeleted) MustRun({"debugfs", "-w", "-R", "rm /gone.txt", image});
        return ReadAll(image);
    }

    std::vector<uint8_t> Xfs() {
        const std::string proto = dir.File("proto.txt");
        std::string text = "/dummy\n0 0\nd--755 0 0\nbig.bin ---644 0 0 " + files + "/big.bin\n" +
                           "link l--777 0 0 big.bin\ndocs d--755 0 0\n";
        for (int i = 0; i < 400; ++i) {
            const std::string entry = files + "/entry" + std::to_string(i);
            WriteAt(entry, 0, std::vector<uint8_t>(size_t(i % 7 + 1), uint8_t('a' + i % 26)));
            text += " f" + std::to_string(i) + ".txt ---644 0 0 " + entry + "\n";
        }
        text += "$\n$\n";
        WriteAt(proto, 0, std::vector<uint8_t>(text.begin(), text.end()));
        const std::string image = dir.File("xfs.img");
        MakeSparseFile(image, 320 * kMiB);
        MustRun({"mkfs.xfs", "-q", "-f", "-L", "guestxfs", "-p", proto, image});
        return ReadAll(image);
    }
};

Guest& SharedGuest() {
    static Guest guest;
    return guest;
}

class GuestFiles : public ::testing::Test {
protected:
    CommandResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        return RunCli(guest.disk, std::move(args), env);
    }
    // Copies NODE:PATH into a fresh folder on a file system apart from the source's
    // (the source guard refuses the repository disk's own).
    std::string Copy(const std::string& target, int status = 0, std::vector<std::string> more = {}) {
        const std::string folder = out.File("copy-" + std::to_string(++copies));
        fs::create_directory(folder);
        std::vector<std::string> args = {"copy", target, "--to", folder};
        args.insert(args.end(), more.begin(), more.end());
        auto r = Cli(args);
        EXPECT_EQ(r.status, status) << target << "\n" << r.err;
        lastErr = r.err;
        return folder;
    }

    Guest& guest = SharedGuest();
    TempDir out{fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()};
    std::string lastErr;
    int copies = 0;
};

}  // namespace

// The tree shows the guest's own logical volumes under the partition that holds them.
TEST_F(GuestFiles, GuestVolumesAreChildNodes) {
    auto tree = Cli({"tree", "--quick"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_NE(tree.out.find("        Partition 003 (Linux LVM 400.00 MBs)\n"
                            "          Volume 000 (vg_guest/home, 16.00 MBs)\n"
                            "          Volume 001 (vg_guest/root, 320.00 MBs)\n"),
              std::string::npos)
        << tree.out;
    auto json = ParseJson(Cli({"--json", "tree", "--quick"}).out);
    const Json::Value& volume = json[0]["children"][0]["children"][0]["children"][0]["children"][3]["children"][1];
    EXPECT_EQ(volume["ref"], ParseJson("[0, 0, 0, 3, 1]"));
    // References as commands take them, before the labels and in JSON.
    auto refs = Cli({"tree", "--quick", "--refs"});
    EXPECT_NE(refs.out.find("        0/0/0/3 Partition 003 (Linux LVM 400.00 MBs)\n"
                            "          0/0/0/3/0 Volume 000 (vg_guest/home, 16.00 MBs)\n"),
              std::string::npos)
        << refs.out;
    EXPECT_EQ(volume["node"], "0/0/0/3/1");
    // The physical volume itself holds no file system: its volumes are named.
    auto pv = Cli({"files", "0/0/0/3"});
    EXPECT_EQ(pv.status, 1);
    EXPECT_NE(pv.err.find("read by their nodes: 0/0/0/3/0 (vg_guest/home), 0/0/0/3/1 (vg_guest/root)"), std::string::npos)
        << pv.err;
    auto page = Cli({"info", "0/0/0/3/1"}).out;
    for (const char* row : {"Volume Group: vg_guest", "Logical Volume: root", "Type: XFS", "Label: guestxfs"})
        EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
}

// Each file system: its kind and label, a listing, and files copied out byte for byte.
TEST_F(GuestFiles, EachFileSystemListsAndCopiesItsFiles) {
    struct Case {
        const char* node;
        const char* described;  // what the listing says of the file system
        std::vector<std::string> names;
    } cases[] = {
        {"0/0/0/0", "NTFS \"guestntfs\"", {"big.bin", "small.txt [stream secret]"}},
        {"0/0/0/1", "FAT16 \"GUESTFAT\"", {"big.bin", "docs"}},
        {"0/0/0/2", "ext4 \"guestext\"", {"big.bin", "docs", "link -> docs/" + kAccented}},
        {"0/0/0/3/0", "ext4 \"guesthome\"", {"big.bin", "gone.txt"}},
        {"0/0/0/3/1", "XFS \"guestxfs\"", {"big.bin", "docs", "link -> big.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        auto listed = Cli({"files", c.node});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.err.find(c.described), std::string::npos) << listed.err;
        for (const std::string& name : c.names)
            EXPECT_NE(listed.out.find("\t" + name + "\n"), std::string::npos) << name << "\n" << listed.out;
        const std::string folder = Copy(std::string(c.node) + ":/big.bin");
        EXPECT_TRUE(ReadAll(folder + "/big.bin") == guest.big);
    }
    // A folder of 400 entries (XFS), and the whole tree of a file system.
    auto docs = Cli({"--json", "files", "0/0/0/3/1:/docs"});
    ASSERT_EQ(docs.status, 0) << docs.err;
    EXPECT_EQ(ParseJson(docs.out)["entries"].size(), 400u);
    const std::string whole = Copy("0/0/0/2:/");
    EXPECT_TRUE(ReadAll(whole + "/docs/" + kAccented) == std::vector<uint8_t>({'e', '\n'}));
    EXPECT_TRUE(ReadAll(whole + "/sparse.bin") == ReadAll(guest.dir.File("ext-guestext/sparse.bin")));
    EXPECT_EQ(fs::read_symlink(whole + "/link"), "docs/" + kAccented);
    EXPECT_FALSE(fs::exists(whole + "/gone.txt"));
    // Times kept.
    struct stat st {};
    ASSERT_EQ(stat((whole + "/big.bin").c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, 1700000000);
    EXPECT_LT(st.st_mtime, time(nullptr) + 60);
}

// NTFS: a named stream beside the file, a name too long for this machine made safe
// and listed, a link kept as the link it stands for.
TEST_F(GuestFiles, NtfsStreamsLongNamesAndLinks) {
    const std::string folder = Copy("0/0/0/0:/");
    EXPECT_EQ(Text(ReadAll(folder + "/small.txt")), "hi\n");
    EXPECT_EQ(Text(ReadAll(folder + "/small.txt:secret")), "hi\n");
    EXPECT_NE(lastErr.find("renamed (the name cannot be written here): /" + guest.longName), std::string::npos) << lastErr;
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().find("~1") != std::string::npos) ++found;
    EXPECT_EQ(found, 1u);
    if (!guest.ntfsMounted) {
        std::cout << "[ note ] ntfs-3g could not mount here (FUSE): the NTFS folder, link and deleted file were not made\n";
        return;
    }
    EXPECT_EQ(fs::read_symlink(folder + "/link"), "docs/" + kAccented);
    EXPECT_EQ(Text(ReadAll(folder + "/docs/" + kAccented)), "e\n");
}

// Deleted entries: listed and copied only with --deleted, each saying so; a path that
// names a deleted entry is refused without it.
TEST_F(GuestFiles, DeletedEntriesOnlyWhenAsked) {
    struct Case {
        const char* node;
        const char* name;  // as the listing shows it
    } cases[] = {{"0/0/0/2", "gone.txt"}, {"0/0/0/1", "_one.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.node);
        auto plain = Cli({"files", c.node});
        EXPECT_EQ(plain.out.find("deleted"), std::string::npos) << plain.out;
        auto all = Cli({"files", c.node, "--deleted"});
        EXPECT_NE(all.out.find(std::string("\t") + c.name + "\tdeleted\n"), std::string::npos) << all.out;
    }
    Copy("0/0/0/2:/gone.txt", 1);
    EXPECT_NE(lastErr.find("no /gone.txt"), std::string::npos) << lastErr;
    Copy("0/0/0/2:/gone.txt", 0, {"--deleted"});
    EXPECT_NE(lastErr.find("deleted; what could still be read was copied, and its clusters may have been reused"),
              std::string::npos)
        << lastErr;
    if (guest.ntfsMounted) {
        auto ntfs = Cli({"files", "0/0/0/0", "--deleted"});
        EXPECT_NE(ntfs.out.find("gone.txt\tdeleted\n"), std::string::npos) << ntfs.out;
        // The name's record was freed after it: loaded by its address, it is still the file.
        auto invoice = Cli({"files", "0/0/0/0:/Users/Ann/Documents", "--deleted"});
        EXPECT_NE(invoice.out.find("file\t200000\t"), std::string::npos) << invoice.out;
        EXPECT_NE(invoice.out.find("old-invoice.pdf\tdeleted\n"), std::string::npos) << invoice.out;
        const std::string folder = Copy("0/0/0/0:/Users/Ann/Documents/old-invoice.pdf", 0, {"--deleted"});
        EXPECT_TRUE(ReadAll(folder + "/old-invoice.pdf") == guest.invoice);
    }
}

// A sector of a file that cannot be read: zeros there, the file named with the disk's
// own sector number, exit 3.
TEST_F(GuestFiles, AnUnreadableSectorNamesTheFile) {
    // The drive sector holding the ext4 partition's big.bin at 1 MiB into it.
    const std::string blocks = RunCommand({"debugfs", "-R", "bmap /big.bin 1024", guest.dir.File("guestext.img")}).out;
    const uint64_t block = std::stoull(blocks);  // 1 KiB blocks of a small ext4: block 1024 is 1 MiB in
    const uint64_t diskSector = kExtAt + block * 2;
    auto drive = FileDrive::Open(guest.disk, nullptr);
    ASSERT_TRUE(drive);
    VhdLocation vhd;
    ASSERT_TRUE(LoadDynamicVhd(drive.get(), ImageMap::Contiguous(2048 + kPeStart), vhd));
    const uint64_t bad = DriveSectorOf(vhd, diskSector);
    const std::string folder = out.File("bad");
    fs::create_directory(folder);
    auto r = Cli({"copy", "0/0/0/2:/big.bin", "--to", folder}, {"CORVANTA_FAIL_SECTORS=0:" + std::to_string(bad)});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("/big.bin: sector " + std::to_string(diskSector) + " of VHD 000 could not be read: zeros there"),
              std::string::npos)
        << r.err;
    std::vector<uint8_t> expected = guest.big;
    std::fill(expected.begin() + long(kMiB), expected.begin() + long(kMiB + 512), uint8_t(0));
    EXPECT_TRUE(ReadAll(folder + "/big.bin") == expected);
}

// The mount shows each partition's and guest volume's files beside its image, read-only,
// for the user who mounted it: no loop device, no root, no kernel driver.
TEST_F(GuestFiles, TheMountShowsTheFiles) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: FUSE mounts cannot be tested";
    const std::string folder = out.File("mnt");
    fs::create_directory(folder);
    const pid_t pid = StartInBackground({Binary("corvanta-cli"), "--drive", guest.disk, "mount", "0/0/0", folder});
    ASSERT_GT(pid, 0);
    bool mounted = false;
    for (int i = 0; i < 3000 && !mounted; ++i) {
        mounted = fs::exists(folder + "/partition-003-volume-001");
        if (!mounted) usleep(10000);
    }
    ASSERT_TRUE(mounted);
    for (const char* name : {"partition-000", "partition-001", "partition-002", "partition-003-volume-000",
                             "partition-003-volume-001", "partition-000.img"})
        EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(ReadAll(folder + "/partition-003-volume-001/big.bin") == guest.big);
    EXPECT_TRUE(ReadAll(folder + "/partition-000/big.bin") == guest.big);
    EXPECT_EQ(fs::read_symlink(folder + "/partition-002/link"), "docs/" + kAccented);
    EXPECT_LT(open((folder + "/partition-002/big.bin").c_str(), O_WRONLY), 0);
    RunCommand({"fusermount3", "-u", folder});
    int status = 0;
    waitpid(pid, &status, 0);
}

// A copy onto a full file system: said with the file's name, nothing half-made left
// behind when nothing of the file could be written, exit 1.
TEST_F(GuestFiles, ACopyOntoAFullFileSystemLeavesNoEmptyPartial) {
    const std::string folder = out.File("full");
    fs::create_directory(folder);
    if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder}).status != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here";
    // Filled to the last byte.
    RunCommand({"dd", "if=/dev/zero", "of=" + folder + "/filler", "bs=4k", "count=64"});
    auto r = Cli({"copy", "0/0/0/2:/big.bin", "--to", folder});
    const bool partialLeft = fs::exists(folder + "/big.bin.partial"), copied = fs::exists(folder + "/big.bin");
    RunCommand({"umount", folder});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device; nothing of /big.bin was kept"), std::string::npos) << r.err;
    EXPECT_FALSE(partialLeft);
    EXPECT_FALSE(copied);
}

// One disk read by its address, as the desktop program's Files page asks for each
// folder: the drive is not scanned again, and the files are the same.
TEST_F(GuestFiles, ADiskByItsAddressIsReadWithoutAScan) {
    std::string address;
    {
        ScopedDriveMap map({guest.disk});
        ScopedScanEvents events;
        StorageTable table(4);
        table.driveCount = EnumerateHardDrives(table);
        ScanRunner runner;
        ASSERT_EQ(RunQuickScan(table[0], -1, runner, nullptr).result, 0);
        std::string error;
        auto found = AddressOfDisk(table[0], 0, 0, error);
        ASSERT_TRUE(found) << error;
        address = AddressText(*found);
    }
    auto listed = Cli({"files", ":/", "--disk", address, "--part", "3", "--volume", "1"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("\tbig.bin\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.err.find("Quick scan"), std::string::npos) << listed.err;
    const std::string folder = Copy(":/big.bin", 0, {"--disk", address, "--part", "2"});
    EXPECT_TRUE(ReadAll(folder + "/big.bin") == guest.big);
    EXPECT_EQ(lastErr.find("Quick scan"), std::string::npos) << lastErr;
    // An address whose unique id is not the disk's is refused, never read.
    std::string wrong = address;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    auto refused = Cli({"files", ":/", "--disk", wrong, "--part", "2"});
    EXPECT_EQ(refused.status, 1) << refused.err;

    // Drives listed as the desktop lists them (no --drive): a copy by address reads
    // drive 0 only, so drive 1, only listed (the rescue disk), takes its output.
    TempDir dir;
    const std::string rescue = dir.File("rescue.img"), mounted = dir.File("rescue");
    MakeSparseFile(rescue, 64 << 20);
    MustRun({"mkfs.ext4", "-q", "-F", rescue});
    fs::create_directory(mounted);
    {
        ScopedMount mount(rescue, mounted, "loop");
        if (!mount.ok()) GTEST_SKIP() << mount.why();
        const std::vector<std::string> listed = {"CORVANTA_DRIVES=" + guest.disk + ":" + rescue};
        auto copied = RunCommand({Binary("corvanta-cli"), "copy", ":/big.bin", "--disk", address, "--part", "2", "--to",
                                  mounted},
                                 "", listed);
        EXPECT_EQ(copied.status, 0) << copied.err;
        EXPECT_TRUE(fs::exists(mounted + "/big.bin")) << copied.err;
        // Published by the desktop as a source (a scan found a repository there), it is one.
        std::vector<std::string> published = listed;
        published.push_back("CORVANTA_SOURCE_DRIVES=1");
        auto kept = RunCommand({Binary("corvanta-cli"), "copy", ":/big.bin", "--disk", address, "--part", "2", "--to",
                                mounted, "--force"},
                               "", published);
        EXPECT_EQ(kept.status, 1) << kept.err;
        EXPECT_NE(kept.err.find("source drive 1"), std::string::npos) << kept.err;
    }
}
