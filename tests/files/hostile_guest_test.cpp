// A guest written by an attacker: names with "/" and "..", a stream named to climb out
// of the target, a link where another guest has a folder, files that merely begin
// like an Interix link, folders that hold themselves, a size claim of 2^40 bytes, an
// extent past the volume, a damaged inode. Made by mkfs.ext4 -d, debugfs, mkntfs and
// ntfscp, then damaged in place. Each copy must stay inside its target, follow no
// link, end, and say honestly what it could not copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "files/guest_file_system.h"
#include "storage/drive.h"
#include "testkit/disk_builder.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1 << 20;
// Positions and lengths are in 512-byte sectors, and 2048 of them make 1 MiB. The hostile ext4
// thus fills 8 MiB starting 1 MiB into the disk, and each later partition starts where the one
// before it ends: 2048 + 16384 = 18432 for the second, 18432 + 8192 = 26624 for the NTFS.
constexpr uint64_t kExtAt = 2048, kExtSectors = 8 * 2048;           // the hostile ext4
constexpr uint64_t kSecondAt = kExtAt + kExtSectors, kSecondSectors = 4 * 2048;  // a folder "ddddd"
constexpr uint64_t kNtfsAt = kSecondAt + kSecondSectors, kNtfsSectors = 8 * 2048;
// The NTFS ends at sector 43008. Another 2048 sectors stay free behind it, so the disk is 45056
// sectors, 22 MiB.
constexpr uint64_t kGuestBytes = (kNtfsAt + kNtfsSectors + 2048) * 512;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// "IntxLNK\1" and a target in UTF-16LE: what Interix keeps a link as, on NTFS only.
std::vector<uint8_t> IntxLink(const std::string& target) {
    std::vector<uint8_t> v = Bytes(std::string("IntxLNK\1", 8));
    // A zero byte after each character is UTF-16LE for ASCII text only. "/etc/passwd" has 11
    // characters, so the whole file is 8 + 22 = 30 bytes.
    for (char c : target) v.insert(v.end(), {uint8_t(c), 0});
    return v;
}

// Replaces every occurrence of `from` in the file by `to` (same length); how many.
int Patch(const std::string& path, const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
    std::vector<uint8_t> data = ReadAll(path);
    int count = 0;
    // `from` must not be empty, or the search would match in place without end. The next search
    // starts behind the bytes just replaced, so matches never overlap, and `to` must have the
    // length of `from` so that nothing after the match is overwritten.
    for (auto it = std::search(data.begin(), data.end(), from.begin(), from.end()); it != data.end();
         it = std::search(it + long(from.size()), data.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), it);
        ++count;
    }
    WriteAt(path, 0, data);
    return count;
}

// Gives the form in which NTFS stores names, for ASCII text only; Ntfs() uses it to find and
// replace a stream name in the raw image.
std::vector<uint8_t> Utf16(const std::string& text) {
    std::vector<uint8_t> v;
    for (char c : text) v.insert(v.end(), {uint8_t(c), 0});
    return v;
}

// Builds the guest disk in its constructor and keeps it until the process ends. Partition 0 is
// Hostile(), 1 is Second() and 2 is Ntfs(), which is the last number in paths such as "0/0/0/2:/".
// `dir` must stay the first member, because the initialisers below it already ask it for paths.
struct HostileGuest {
    TempDir dir;
    std::string disk = dir.File("disk.img");
    std::string outside = dir.File("outside");  // where the guest's link points: must stay empty
    // Content of /past.bin. It is 'p' and not zero, so a copy that shows zeros cannot have come
    // from the file's real blocks.
    std::vector<uint8_t> past = std::vector<uint8_t>(8192, 'p');

    HostileGuest() {
        fs::create_directories(outside);
        const std::string guest = dir.File("guest.raw");
        MakeSparseFile(guest, kGuestBytes);
        // One line per partition in sfdisk's script form: type 83 is Linux, type 7 is NTFS. Their
        // order here sets the partition numbers that the tests use.
        MustRun({"sfdisk", "-q", guest}, "label: dos\nstart=" + std::to_string(kExtAt) + ", size=" + std::to_string(kExtSectors) +
                                             ", type=83\nstart=" + std::to_string(kSecondAt) + ", size=" +
                                             std::to_string(kSecondSectors) + ", type=83\nstart=" + std::to_string(kNtfsAt) +
                                             ", size=" + std::to_string(kNtfsSectors) + ", type=7\n");
        // The images go in after the partition table, at sector times 512. The first starts at
        // byte 1048576, well behind the table in sector 0.
        WriteAt(guest, kExtAt * 512, Hostile());
        WriteAt(guest, kSecondAt * 512, Second());
        WriteAt(guest, kNtfsAt * 512, Ntfs());
        const std::string vhd = dir.File("guest.vhd");
        // force_size=on keeps the exact size of the raw disk; without it qemu-img may round the
        // size to fit a cylinder/head/sector geometry.
        MustRun({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic,force_size=on", guest, vhd});
        fs::remove(guest);
        LayLvmRepository(disk, "VG_XenStorage-2f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1b",
                         {{"VHD-2f2e3d4c-5b6a-4798-8a7b-6c5d4e3f2a1c", ReadAll(vhd)}});
    }

    // Makes the ext4 in three steps whose order matters: mkfs.ext4 fills it from a host folder,
    // debugfs then damages files it finds by path, and Patch() last changes names into ones no
    // host folder could hold.
    std::vector<uint8_t> Hostile() {
        const std::string content = dir.File("hostile");
        fs::create_directories(content + "/sub");
        WriteAt(content + "/sub/f1.txt", 0, Bytes("inner\n"));
        WriteAt(content + "/sub_f1.txt", 0, Bytes("outer\n"));  // becomes "sub/f1.txt" in the root folder
        WriteAt(content + "/Zq", 0, Bytes("dots\n"));            // becomes ".." in the root folder
        WriteAt(content + "/report.txt", 0, IntxLink("/etc/passwd"));
        WriteAt(content + "/huge.bin", 0, std::vector<uint8_t>(8192, 'h'));
        WriteAt(content + "/past.bin", 0, past);
        WriteAt(content + "/damaged.txt", 0, Bytes("x"));
        // The link points at `outside`, a real and writable folder, so a copy that followed it
        // would leave a file there.
        fs::create_symlink(outside, content + "/ddddd");
        const std::string image = dir.File("hostile.img");
        MakeSparseFile(image, kExtSectors * 512);
        MustRun({"mkfs.ext4", "-q", "-F", "-b", "1024", "-d", content, image});
        // debugfs can give a folder a second name, which the kernel refuses: /sub/again and
        // /sub/again2 are /sub itself, and /sub/top is the root. In an inode with extents, words
        // 0-2 of block[] are the header and word 5 is the low part of the first extent's start.
        // Block 4000000 of 1024 bytes is near 4 GB, while the volume has 8192 blocks. Mode 0
        // leaves an inode without a file type.
        for (const char* request : {"link /sub /sub/again", "link /sub /sub/again2", "link / /sub/top",
                                    "sif /huge.bin size 1099511627776", "sif /past.bin block[5] 4000000",
                                    "sif /damaged.txt mode 0"})
            MustRun({"debugfs", "-w", "-R", request, image});
        // Exactly one match is expected: none would leave the guest harmless, and more would mean
        // that something besides the one directory entry was changed.
        EXPECT_EQ(Patch(image, Bytes("sub_f1.txt"), Bytes("sub/f1.txt")), 1);
        // Two letters alone could turn up anywhere in the image. The bytes before them are the
        // entry's name length, 2, and its file type, 1 for a regular file, which pin the match to
        // the directory entry.
        EXPECT_EQ(Patch(image, Bytes(std::string("\x02\x01Zq", 4)), Bytes(std::string("\x02\x01..", 4))), 1);
        return ReadAll(image);
    }

    std::vector<uint8_t> Second() {
        const std::string content = dir.File("second");
        // The folder has the same name as the link in Hostile(). If both are copied into one
        // target and the link is followed, planted.txt lands in `outside`.
        fs::create_directories(content + "/ddddd");
        WriteAt(content + "/ddddd/planted.txt", 0, Bytes("planted\n"));
        const std::string image = dir.File("second.img");
        MakeSparseFile(image, kSecondSectors * 512);
        MustRun({"mkfs.ext4", "-q", "-F", "-d", content, image});
        return ReadAll(image);
    }

    std::vector<uint8_t> Ntfs() {
        const std::string image = dir.File("ntfs.img");
        MakeSparseFile(image, kNtfsSectors * 512);
        MustRun({"mkntfs", "-F", "-Q", "-q", image});
        const std::string small = dir.File("small.txt"), intx = dir.File("intx");
        WriteAt(small, 0, Bytes("hi\n"));
        WriteAt(intx, 0, IntxLink("/etc/passwd"));
        // 124-character names beside it, so only the name's length limit is met.
        const std::string longName(124, 'n');
        MustRun({"ntfscp", "-q", image, small, "/" + longName});
        MustRun({"ntfscp", "-q", image, small, "/" + longName});
        // -N writes the data into a named stream of the file already there. The 16 letters hold
        // the place of "/../../pwnstream", which is also 16 characters, or 32 bytes in UTF-16.
        MustRun({"ntfscp", "-q", "-N", std::string(16, 'z'), image, small, "/" + longName});
        MustRun({"ntfscp", "-q", image, intx, "/intx.txt"});
        // At least one match is enough here, since the volume may hold the name more than once;
        // all of them are replaced.
        EXPECT_GE(Patch(image, Utf16(std::string(16, 'z')), Utf16("/../../pwnstream")), 1);
        return ReadAll(image);
    }
};

// Built on the first call and shared by the tests that call it, so they must leave the disk and
// `outside` as they found them.
HostileGuest& Shared() {
    static HostileGuest guest;
    return guest;
}

// Everything below `folder`, as relative paths (links not followed).
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        names.push_back(it->path().lexically_relative(folder).string());
    // Sorting puts a folder before its own contents, "to" before "to/x", which is what lets the
    // caller expect "to" at the front.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(HostileGuest, CopiesStayInsideTheTargetAndSayWhatTheyLeftOut) {
    HostileGuest& guest = Shared();
    TempDir out{fs::exists("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string()};
    // One row of the table. The loop below runs its copies, compares status and messages with
    // those of the last copy, and then hands the target folder to `check`.
    struct Case {
        std::string name;
        // The first string of a copy is its source; the rest are further options, such as --force,
        // put at the end of the command.
        std::vector<std::vector<std::string>> copies;  // run one after the other into the same target
        int status;                                    // of the last
        // Pieces of text that must each occur somewhere in the output; an empty list demands
        // nothing.
        std::vector<std::string> said;                 // on standard error
        std::function<void(const std::string& to)> check;
    } cases[] = {
        {"a stream named to climb out stays a name in the target",
         {{"0/0/0/2:/"}},
         0,
         {":/../../pwnstream -> "},
         [](const std::string& to) {
             size_t streams = 0;
             for (const auto& e : fs::directory_iterator(to))
                 if (e.path().filename().string().find("pwnstream") != std::string::npos) {
                     ++streams;
                     EXPECT_EQ(Text(ReadAll(e.path())), "hi\n");
                 }
             // Exactly one: none would mean the stream was lost without its name being kept, and
             // the loop looks only at entries directly in the target.
             EXPECT_EQ(streams, 1u);
         }},
        {"a file that begins like an Interix link is a file, on NTFS without the system attribute and on ext",
         {{"0/0/0/2:/intx.txt"}, {"0/0/0/0:/report.txt"}},
         0,
         {},
         [](const std::string& to) {
             // Both must arrive as ordinary files with all 30 bytes unchanged, not as links to
             // /etc/passwd.
             for (const char* name : {"/intx.txt", "/report.txt"}) {
                 EXPECT_FALSE(fs::is_symlink(to + name)) << name;
                 EXPECT_TRUE(ReadAll(to + name) == IntxLink("/etc/passwd")) << name;
             }
         }},
        {"a guest's link where a later guest has a folder is a conflict, never followed",
         {{"0/0/0/0:/ddddd"}, {"0/0/0/1:/ddddd"}},
         1,
         {"already exists and is not a folder (a link or a file); use --force"},
         [&guest](const std::string& to) { EXPECT_TRUE(fs::is_symlink(to + "/ddddd")); }},
        {"with --force the link itself is replaced",
         {{"0/0/0/0:/ddddd"}, {"0/0/0/1:/ddddd", "--force"}},
         0,
         {},
         [](const std::string& to) {
             EXPECT_FALSE(fs::is_symlink(to + "/ddddd"));
             EXPECT_EQ(Text(ReadAll(to + "/ddddd/planted.txt")), "planted\n");
         }},
        {"the whole hostile ext4: loops cut, names kept apart, claims bounded, damage said",
         {{"0/0/0/0:/"}},
         3,
         {"/sub/again is /sub again: not followed", "/sub/top is / again: not followed",
          "/huge.bin: its record claims 1099511627776 bytes", "/past.bin: bytes 0-8191: its extent lies past the end",
          "/damaged.txt: its inode", "/sub/f1.txt -> sub_f1~1.txt", "/.. -> "},
         [&guest](const std::string& to) {
             // The guest has this path twice: as a file in the folder sub, and as a root entry
             // whose name contains "/". The root entry must get another name, or "outer" would
             // overwrite "inner".
             EXPECT_EQ(Text(ReadAll(to + "/sub/f1.txt")), "inner\n");
             bool outer = false;
             for (const auto& e : fs::directory_iterator(to))
                 if (e.path().filename().string().rfind("sub_f1", 0) == 0) outer = Text(ReadAll(e.path())) == "outer\n";
             EXPECT_TRUE(outer);
             // The claim is 2^40 bytes, but 8192 bytes of data were written, and the copy must
             // stop there.
             EXPECT_EQ(fs::file_size(to + "/huge.bin"), 8192u);
             // The unreadable range is filled with zeros and keeps its length, so the file still
             // has 8192 bytes.
             EXPECT_TRUE(ReadAll(to + "/past.bin") == std::vector<uint8_t>(8192, 0));
             // A copy leaves the looping folder out altogether, whereas the mount tested below
             // shows it as an empty one.
             EXPECT_FALSE(fs::exists(to + "/sub/again"));
             EXPECT_FALSE(fs::exists(to + "/damaged.txt"));
             // The link is copied as a link with its target text unchanged, even though that
             // target lies outside.
             EXPECT_EQ(fs::read_symlink(to + "/ddddd"), guest.outside);
         }},
        {"a damaged file named alone copies nothing, exit 1",
         {{"0/0/0/0:/damaged.txt"}},
         1,
         {"/damaged.txt: its inode"},
         [](const std::string& to) { EXPECT_TRUE(fs::is_empty(to)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target inside a folder of its own: nothing may appear beside it.
        TempDir box{out.path()};
        const std::string to = box.File("to");
        fs::create_directory(to);
        CommandResult r;
        for (const auto& copy : c.copies) {
            // timeout ends the command after 120 seconds and then exits with 124, which is how a
            // copy caught in a loop shows up as a failure and not as a hung test.
            std::vector<std::string> argv = {"timeout", "120", Binary("corvanta-cli"), "--drive", guest.disk, "copy", copy[0],
                                             "--to", to};
            argv.insert(argv.end(), copy.begin() + 1, copy.end());
            // `r` is overwritten by each run, so after the loop it holds the last copy's result.
            r = RunCommand(argv);
            ASSERT_NE(r.status, 124) << "the copy did not end\n" << r.err;
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& line : c.said) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
        EXPECT_EQ(Listing(box.path()).front(), "to");
        for (const std::string& name : Listing(box.path())) EXPECT_EQ(name.rfind("to", 0), 0u) << name;
        EXPECT_TRUE(fs::is_empty(guest.outside)) << Listing(guest.outside).front();
        // Target plus "/../../pwnstream" climbs from to over its box to `out`, which the listing
        // of the box does not cover. With a file name before the stream's, one ".." is used up by
        // that name and the file would land in the box, where the listing finds it.
        EXPECT_FALSE(fs::exists(out.path() + "/pwnstream"));
        c.check(to);
    }
}

// A folder that holds itself lists as empty, and a path through it is refused; the
// mount shows it empty too, so a walk of the mount ends.
TEST(HostileGuest, AFolderThatHoldsItselfEndsEveryWalk) {
    HostileGuest& guest = Shared();
    auto listed = RunCli(guest.disk, {"files", "0/0/0/0:/sub/again"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "");
    auto through = RunCli(guest.disk, {"files", "0/0/0/0:/sub/again/f1.txt"});
    EXPECT_EQ(through.status, 1);
    EXPECT_NE(through.err.find("is a folder above it again, not followed"), std::string::npos) << through.err;

    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here: FUSE mounts cannot be tested";
    TempDir dir;
    const std::string folder = dir.File("mnt"), log = dir.File("mount.err");
    fs::create_directory(folder);
    // The mount command runs as a background process that serves the folder until it is unmounted;
    // its messages go to `log`, which is read at the end.
    const pid_t pid = StartInBackground({Binary("corvanta-cli"), "--drive", guest.disk, "mount", "0/0/0", folder}, log);
    ASSERT_GT(pid, 0);
    bool mounted = false;
    for (int i = 0; i < 3000 && !mounted; ++i) {
        // The mount point exists before anything is mounted, so the loop waits for a folder of the
        // guest inside it: up to 3000 tries 10 ms apart, about 30 seconds plus the time of the
        // checks.
        mounted = fs::exists(folder + "/partition-000/sub");
        if (!mounted) usleep(10000);
    }
    ASSERT_TRUE(mounted);
    auto found = RunCommand({"timeout", "60", "find", folder + "/partition-000"});
    EXPECT_EQ(found.status, 0) << found.err;
    // The newline makes this match the folder's own line in find's output. The next check then
    // shows that find listed nothing below it.
    EXPECT_NE(found.out.find("/partition-000/sub/again\n"), std::string::npos) << found.out;
    EXPECT_EQ(found.out.find("/sub/again/"), std::string::npos) << found.out;
    EXPECT_TRUE(fs::is_empty(folder + "/partition-000/sub/top"));
    RunCommand({"find", folder + "/partition-000"});  // a second walk: said once, all the same
    RunCommand({"fusermount3", "-u", folder});
    int status = 0;
    // Unmounting lets the mount process finish, and waiting for it makes sure that its log is
    // complete before it is read.
    waitpid(pid, &status, 0);
    const std::string said = Text(ReadAll(log));
    const std::string line = "/partition-000/sub/again: a folder above it again in the guest; shown empty";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // The first and last place of the line are the same only if it occurs once, despite two walks.
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
}

// A copy never writes into another drive given, a folder of disk files included: it
// is named by its own number.
TEST(HostileGuest, ACopyIsNeverWrittenIntoAnotherSourceDrive) {
    HostileGuest& guest = Shared();
    TempDir other;
    fs::create_directory(other.File("sub"));
    // Drives are numbered in the order given: the guest disk is 0 and the folder is 1. The copy
    // reads from drive 0 while its target lies in drive 1, so comparing the target with the drive
    // being read would not be enough.
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", guest.disk, "--drive", other.path(), "copy", "0/0/0/1:/",
                         "--to", other.File("sub")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("refusing to write into " + other.File("sub") + ": " + other.File("sub") +
                         " lies inside the source drive 1"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(other.File("sub")));
}

// A guest's swap area (mkswap's) is named as one, not as a file system nobody reads.
TEST(HostileGuest, ASwapAreaIsNamed) {
    TempDir dir;
    const std::string image = dir.File("swap.img");
    MakeSparseFile(image, 4 * kMiB);
    MustRun({"mkswap", "-q", image});
    std::string why;
    // The swap area fills the image from its first byte, without a partition table. Opening must
    // give no file system and put the reason into `why`.
    EXPECT_EQ(OpenGuestFileSystem(std::make_shared<MemoryDrive>(ReadAll(image)), why), nullptr);
    EXPECT_EQ(why, "a swap area, which holds no files");
}
