/*
 * Exercises the command-line tool from outside: tree listings, information pages, JSON, exports,
 * interruption, and names read from damaged or hostile disks. The fixture creates one demo image
 * per suite and its tests read it through a shared helper, so the expected sizes, labels and
 * positions all describe that same image. Tests that alter bytes make a demo image of their own.
 * Most checks run the tool to its end and inspect its status and output; the interrupt test spawns
 * it directly, because it must signal a running process.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <iterator>

#include <cstring>

#include "storage/bytes.h"
#include "vhd/vhd_format.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <json/reader.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta::testkit;

namespace {


// The tests share one image, so none of them may write to it; one that needs changed bytes has to
// build its own, as the tests outside this fixture do. Exports go to a separate folder beside the
// image.
class DemoDisk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        disk = dir->File("demo.img");
        auto r = RunCommand({Binary("corvanta-cli"), "demo", disk});
        // A fatal assertion returns from the function, which is why the setup has to be void.
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir; }
    static CommandResult Cli(std::vector<std::string> args) {
        // The options go in front of the caller's arguments, so the demo image is drive 0 in every
        // node address these tests use.
        args.insert(args.begin(), {Binary("corvanta-cli"), "--drive", disk});
        return RunCommand(args);
    }
    // Held by pointer so that the folder lives from suite setup to suite teardown, rather than
    // from program start to exit.
    static TempDir* dir;
    static std::string disk;
};
TempDir* DemoDisk::dir = nullptr;
std::string DemoDisk::disk;

}  // namespace

TEST_F(DemoDisk, TreeOfTheDemoDisk) {
    auto r = Cli({"tree", "--quick"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so order and indentation count too. Each level adds two spaces,
    // and the partitions of a disk follow it directly, before the next disk.
    EXPECT_EQ(r.out,
              "Connected Storages\n"
              "  Hard Drive 00 (144.00 MBs)\n"
              "    SR 000 (LVM 64.00 MBs) Local storage\n"
              "      VHD 000 (Dynamic, 12.00 MBs) base copy (hidden)\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n"
              "      VHD 001 (Differencing, 12.00 MBs) web01 disk 0 [VM web 01]\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n"
              "      VHD 002 (Differencing, 12.00 MBs) app01 disk 0 [VM app 01]\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n"
              "      VHD 003 (Raw, 12.00 MBs) appliance base (hidden)\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n"
              "    SR 001 (EXT 62.98 MBs) Local EXT storage\n"
              "      VHD 000 (Dynamic, 12.00 MBs) base copy (hidden)\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n"
              "      VHD 001 (Differencing, 12.00 MBs) db01 disk 0 [VM db 01]\n"
              "        Partition 000 (Linux files* 11.00 MBs)\n");
    // The metadata volume and the database gave every name: nothing to warn about.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // A full scan treats the drive as one repository: 144 MBs, the size of the drive, instead of
    // the 64 MBs of the first partition's repository.
    auto full = Cli({"tree", "--full"});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find("SR 000 (Full Scan 144.00 MBs)"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("VHD 001 (Differencing, 12.00 MBs)"), std::string::npos);
}

TEST_F(DemoDisk, PagesOfEveryKind) {
    struct Case {
        const char* node;
        // Text that must occur on the page and end at a line end. An entry with inner line breaks
        // also fixes the order of its rows and that nothing stands between them: for 0/0/0,
        // "Snapshot: no" is followed at once by "Hidden: yes", so a disk without a VM gets no VM
        // row. The cylinder count is rounded down: 294912 / (16 * 31) is 594.58, shown as 594.
        std::vector<std::string> lines;
    } cases[] = {
        {"0", {"Storage Information", "  Type: Windows Disk", "  Name: Hard Drive 00", "  Device: " + disk,
               "  Total Capacity: 294912 (144.00 MBs)", "Storage Geometry", "  Number of Cylinders: 594", "  Tracks per Cylinder: 16",
               "  Sectors per Track: 31", "  Bytes per Sector: 512", "  Physical Bytes per Sector: 512"}},
        {"0/0", {"Storage Repository Information", "  Name: SR 000", "  Label: Local storage",
                 "  Description: LVM repository of the demo host", "  Type: LVM", "  Number of VHDs: 3",
                 "  Number of Other Disks: 1", "Other Volumes", "  MGT: 4.00 MBs, the repository's metadata volume"}},
        // A child of a raw disk, and the raw disk: its size from the host's database.
        {"0/0/2", {"  Type: Differencing (0x04)", "  Parent: VHD 003"}},
        {"0/0/3", {"  Type: Raw", "  Total Capacity: 24576 (12.00 MBs)", "  Location: LV-4c5d6e7f-8091-4a2b-9c3d-4e5f60718293",
                   "  Label: appliance base", "  Hidden: yes"}},
        // The metadata volume's slot wins over the database's row; VMs come from the database.
        {"0/0/1", {"VHD Information", "  Type: Differencing (0x04)", "  Parent: VHD 000",
                   "  Total Capacity: 24576 (12.00 MBs)",
                   "  Location: VHD-9a8b7c6d-5e4f-4031-9273-849506172839\n  Label: web01 disk 0\n"
                   "  Description: system disk & logs\n  Snapshot: no\n  VM: web 01\n  Hidden: no",
                   "VHD Header", "  Table Offset: 0x00000600 (1536)",
                   "VHD Footer", "  Disk Geometry", "    Number of Heads: 4", "  Disk Type: Differencing (04)"}},
        {"0/0/0", {"  Label: base copy\n  Snapshot: no\n  Hidden: yes"}},
        // EXT repositories have no metadata volume: everything from the database.
        {"0/1", {"  Name: SR 001\n  Label: Local EXT storage\n  Description: files of the demo host\n  Type: EXT"}},
        {"0/1/1", {"  Location: 7f2a3b4c-5d6e-4f70-9b0c-1d2e3f4a5b6c.vhd\n  Label: db01 disk 0\n"
                   "  Description: data & logs\n  Snapshot: no\n  VM: db 01\n  Hidden: no"}},
        {"0/0/0/0", {"Partition Information", "  Name: Partition 000", "  Partition Size: 22528 (11.00 MBs)",
                     "  File System: Linux files*"}},
    };
    for (const auto& c : cases) {
        auto r = Cli({"info", c.node});
        ASSERT_EQ(r.status, 0) << c.node << r.err;
        // The added line break keeps a value from matching as the start of a longer one: "Number
        // of VHDs: 3" would otherwise also be found in "Number of VHDs: 31".
        for (const auto& line : c.lines) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << c.node << ": " << line;
    }
    auto dynamicPage = Cli({"info", "0/0/0"});
    // A dynamic disk stands alone, so the page must leave the parent row out rather than show it
    // empty.
    EXPECT_EQ(dynamicPage.out.find("Parent"), std::string::npos);
}

TEST_F(DemoDisk, JsonParsesBack) {
    Json::Value drives = ParseJson(Cli({"--json", "drives"}).out);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0]["kind"].asString(), "GPT");
    EXPECT_EQ(drives[0]["sectorCount"].asUInt64(), 294912u);
    EXPECT_EQ(drives[0]["partitions"][0]["type"].asString(), "Linux LVM");
    EXPECT_EQ(drives[0]["partitions"][0]["startSector"].asUInt64(), 2048u);

    Json::Value tree = ParseJson(Cli({"tree", "--quick", "--json"}).out);
    // The steps go down from the root: drive 0, its repository 0, disk 1, partition 0. The numbers
    // in "ref" follow the same path from the drive on, which makes ref[2] the disk's number, 1.
    const Json::Value& partition = tree[0]["children"][0]["children"][0]["children"][1]["children"][0];
    EXPECT_EQ(partition["kind"].asInt(), 6);
    EXPECT_EQ(partition["ref"][2].asInt(), 1);

    Json::Value page = ParseJson(Cli({"info", "0/0", "--json"}).out);
    // Rows are addressed by position, so a row inserted ahead of these shifts the indexes. Name,
    // Label, Description and Type come before Total Capacity at 4. The count at 5 is 3 although
    // the repository lists four disks, because the raw one is counted separately.
    const Json::Value& rows = page["groups"][0]["rows"];
    EXPECT_EQ(rows[1]["caption"].asString(), "Label");
    EXPECT_EQ(rows[4]["caption"].asString(), "Total Capacity");
    EXPECT_TRUE(rows[4]["sectors"].isUInt64());
    EXPECT_EQ(rows[5]["number"].asUInt64(), 3u);
    const Json::Value& lvm = tree[0]["children"][0]["children"][0];
    EXPECT_EQ(lvm["names"]["label"].asString(), "Local storage");
    const Json::Value& base = lvm["children"][0]["names"];
    EXPECT_TRUE(base["hidden"].asBool());
    EXPECT_FALSE(base["snapshot"].asBool());
    const Json::Value& disk = lvm["children"][1]["names"];
    EXPECT_EQ(disk["label"].asString(), "web01 disk 0");
    // The VM names form an array even when there is just one.
    EXPECT_EQ(disk["vms"], ParseJson("[\"web 01\"]"));
    EXPECT_FALSE(disk["hidden"].asBool());
    Json::Value vhd = ParseJson(Cli({"info", "0/0/1", "--json"}).out);
    // The third group is the footer, after the information and header groups; the geometry is
    // nested inside it as a group, not as rows.
    EXPECT_EQ(vhd["groups"][2]["groups"][0]["name"].asString(), "Disk Geometry");
}

TEST_F(DemoDisk, NodesThatNameNothing) {
    struct Case {
        std::vector<std::string> args;
        // 1 for an address that is well formed but finds nothing, 2 for a command line that cannot
        // be accepted. Depth shows the border: five numbers can address a guest volume, so
        // 0/0/0/0/0 gives 1 because that partition holds none, while a sixth number is malformed
        // and gives 2.
        int status;
        const char* message;
    } cases[] = {
        {{"info", "0/7/3"}, 1, "names nothing"},
        {{"info", "0/0/5"}, 1, "names nothing"},
        {{"info", "0/0/0/9"}, 1, "names nothing"},
        {{"info", "3"}, 1, "no drive 3"},
        {{"info", "0/x"}, 2, "NODE must be"},
        {{"info", "0/0/0/0/0"}, 1, "holds 0 guest volumes"},
        {{"info", "0/0/0/0/0/0"}, 2, "NODE must be"},
        {{"info", "0/0", "--partition", "5"}, 1, "no partition 5"},
        {{"info", "local/999"}, 1, "no local drive"},
        {{"info", "0", "--json", "--trace"}, 2, "cannot be combined"},
    };
    for (const auto& c : cases) {
        auto r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        size_t errors = 0;
        // The assignment in the condition keeps the position of the match, and ++at moves one past
        // it; without that step the search would find the same match for ever.
        for (size_t at = 0; (at = r.err.find("corvanta-cli: ", at)) != std::string::npos; ++at) ++errors;
        EXPECT_EQ(errors, 1u) << r.err;  // one line, beside any progress lines
    }
}

TEST_F(DemoDisk, ExportsOfTheDemoOpenInQemu) {
    std::string out = dir->File("out");
    std::filesystem::create_directory(out);
    // Besides qemu-img reading the results, this covers the raw disk, number 003, which must also
    // come out as a .vhd file.
    ASSERT_EQ(Cli({"export", "all", "0/0", "--to", out}).status, 0);
    // Every VHD written, copied or made anew (the raw disk, the merged child of it),
    // reads at the disk's exact size: the footer's, not the geometry's.
    for (const char* name : {"VHD000.vhd", "VHD001.vhd", "VHD002.vhd", "VHD003.vhd"}) {
        auto info = RunCommand({"qemu-img", "info", "--output=json", out + "/" + name});
        EXPECT_EQ(info.status, 0) << info.err;
        // 12582912 is 24576 sectors of 512 bytes. The usual VHD geometry rule gives 361 cylinders,
        // 4 heads and 17 sectors, or 24548 sectors, so a size taken from the geometry would be 28
        // sectors short.
        EXPECT_EQ(ParseJson(info.out)["virtual-size"].asUInt64(), 12582912u) << name;
    }
}

TEST(CliInterrupt, CtrlCStopsAFullScan) {
    TempDir dir;
    std::string disk = dir.File("big.img");
    // 100 GiB, mostly holes (which a full scan skips), with a sector of data at every
    // 4 MiB: each is read with the window it starts, so the scan takes seconds.
    MakeSparseFile(disk, 100ull << 30);
    {
        std::FILE* f = std::fopen(disk.c_str(), "r+b");
        ASSERT_TRUE(f);
        // This makes 25600 writes of one byte each, so the file takes up little real space despite
        // its length.
        for (uint64_t at = 0; at < (100ull << 30); at += 4 << 20) {
            std::fseek(f, long(at), SEEK_SET);
            std::fputc(1, f);
        }
        // Closing flushes the buffered bytes, which must be in the file before the scan starts.
        std::fclose(f);
    }
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error goes into the pipe because both the progress and the final message are read
    // from there; standard output is discarded so that it cannot get in the way.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string cli = Binary("corvanta-cli");
    // posix_spawn wants a null-terminated array of non-const pointers. The pointers refer to the
    // local strings and literals, so cli and disk must stay unchanged until the call returns.
    std::vector<char*> argv = {cli.data(), const_cast<char*>("--drive"), disk.data(), const_cast<char*>("tree"),
                               const_cast<char*>("--full"), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end. As long as it stays open, reading never reaches
    // the end of the stream, and the draining loop below would hang after the child has exited.
    close(err[1]);
    // Wait for the first progress line, then press Ctrl-C.
    std::string seen;
    char buffer[256];
    // A percent sign proves that the scan is under way, so the signal does not arrive during
    // startup. If the child ends early, read returns 0 and the loop stops; the checks at the end
    // then report what was seen.
    while (seen.find('%') == std::string::npos) {
        ssize_t n = read(err[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
    }
    // The child has not been waited for yet, so the process number still belongs to it even if it
    // has already ended.
    kill(pid, SIGINT);
    // Reads on until the child closes its end. This collects the final message and keeps the child
    // from blocking on a full pipe, so it must come before waitpid.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status has meaning only after a normal exit. This also tells a tool that handled
    // the signal and left by itself from one that the signal killed; 130 is the customary 128 plus
    // 2, the number of SIGINT.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << seen;
    EXPECT_NE(seen.find("interrupted"), std::string::npos) << seen;
}

TEST(TextFromDisk, NeverReachesTheTerminalAsControlCharacters) {
    // VHD 000's footer copy says its creator application is ESC [ 2 J, which would
    // clear the terminal of whoever reads its page.
    TempDir dir;
    std::string disk = dir.File("demo.img");
    MustRun({Binary("corvanta-cli"), "demo", disk});
    std::vector<uint8_t> footer = ReadRange(disk, 12288 * 512, 512);
    std::memcpy(footer.data() + 28, "\x1b[2J", 4);
    // The checksum at offset 64 covers the creator field, so it is computed anew after the change;
    // otherwise the footer copy would no longer be valid and the test would not reach the text it
    // is about.
    corvanta::WriteBe(footer, 64, 4, corvanta::VhdChecksum(footer, 64));
    WriteAt(disk, 12288 * 512, footer);
    auto r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "info", "0/0/0"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Just the escape byte becomes a question mark. The printable rest stays, harmless without it.
    EXPECT_NE(r.out.find("Creator Application: ?[2J"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    // JSON escapes it as JSON does.
    auto json = RunCommand({Binary("corvanta-cli"), "--drive", disk, "--json", "info", "0/0/0"});
    EXPECT_NE(json.out.find("\\u001b[2J"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);

    // A name in the metadata volume, and a file name in the EXT repository (the file
    // system is opened with checksum errors ignored, so the changed entry still reads).
    auto replace = [&](const std::string& from, const std::string& to) {
        // The image is read afresh on each call, and the first match is the one changed.
        const auto raw = ReadAll(disk);
        std::string bytes(raw.begin(), raw.end());
        size_t at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        // Overwrites in place as many bytes as the new text has, so nothing on the disk moves. The
        // first pair below is equally long, 17 bytes. The second puts 4 bytes over "7f2a" and
        // leaves the rest of the file name, which is why the page shows "?]0;3b4c-" and so on.
        WriteAt(disk, at, std::vector<uint8_t>(to.begin(), to.end()));
    };
    replace("<name_label>web01", "<name_label>\x1b[2Jw");
    replace("7f2a3b4c-5d6e-4f70-9b0c-1d2e3f4a5b6c.vhd", "\x1b]0;");
    auto tree = RunCommand({Binary("corvanta-cli"), "--drive", disk, "tree", "--quick"});
    EXPECT_NE(tree.out.find("VHD 001 (Differencing, 12.00 MBs) ?[2Jw disk 0 [VM web 01]"), std::string::npos)
        << tree.out;
    auto ext = RunCommand({Binary("corvanta-cli"), "--drive", disk, "info", "0/1/1"});
    EXPECT_NE(ext.out.find("Location: ?]0;3b4c-5d6e-4f70-9b0c-1d2e3f4a5b6c.vhd"), std::string::npos) << ext.out;
    for (const auto& out : {tree.out, tree.err, ext.out, ext.err}) EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(HostNames, DamagedRecordsGiveWarningsNeverFailures) {
    // Each case damages one or both sources of names and states what is left. The expected disk
    // lines end in a line break, so a label or VM that should be gone cannot pass unnoticed after
    // the size.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> damage;  // bytes found on the disk, and what replaces them
        const char* lvmDisk;   // VHD 001 of the LVM repository, as the tree shows it
        const char* extDisk;   // VHD 001 of the EXT repository
        std::vector<const char*> warnings;
    } cases[] = {
        {"a metadata volume of another layout: the database names all",
         {{"XSSM:", "XSSX:"}},
         "VHD 001 (Differencing, 12.00 MBs) web01 disk 0 [VM web 01]\n",
         "VHD 001 (Differencing, 12.00 MBs) db01 disk 0 [VM db 01]\n",
         {"SR 000: its metadata volume gives no names: its header does not begin with XSSM"}},
        {"a database that is not XML: the metadata volume names the LVM disks, no VMs",
         {{"<database>", "<databasX>"}},
         "VHD 001 (Differencing, 12.00 MBs) web01 disk 0\n",
         "VHD 001 (Differencing, 12.00 MBs)\n",
         {"the host database /var/lib/xcp/state.db on Hard Drive 00", "gives no names: it is not well-formed XML"}},
        {"both", {{"XSSM:", "XSSX:"}, {"<database>", "<databasX>"}}, "VHD 001 (Differencing, 12.00 MBs)\n",
         "VHD 001 (Differencing, 12.00 MBs)\n", {"its metadata volume gives no names", "gives no names: it is not"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string disk = dir.File("demo.img");
        // A new image for each case, since the damage is written into it and must not carry over.
        MustRun({Binary("corvanta-cli"), "demo", disk});
        const auto raw = ReadAll(disk);
        std::string bytes(raw.begin(), raw.end());
        // All positions come from the one copy read above. That holds because each replacement has
        // the length of what it replaces, so an earlier change does not shift a later one.
        for (const auto& [from, to] : c.damage) {
            size_t at = bytes.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            WriteAt(disk, at, std::vector<uint8_t>(to.begin(), to.end()));
        }
        auto r = RunCommand({Binary("corvanta-cli"), "--drive", disk, "tree", "--quick"});
        // Missing names are worth a warning, not a failure: the listing still counts as
        // successful.
        EXPECT_EQ(r.status, 0) << r.err;
        size_t lvm = r.out.find("SR 000"), ext = r.out.find("SR 001");
        ASSERT_NE(ext, std::string::npos) << r.out;
        // Comparing positions ties the text to the first VHD 001 after SR 000. A plain search
        // could run on into SR 001, and with both sources damaged the two repositories show the
        // same line, so the wrong one would satisfy it. For SR 001 a plain search is enough, as no
        // repository follows.
        EXPECT_EQ(r.out.find(std::string("      ") + c.lvmDisk, lvm), r.out.find("      VHD 001", lvm)) << r.out;
        EXPECT_NE(r.out.find(std::string("      ") + c.extDisk, ext), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("VHD 000 (Dynamic, 12.00 MBs)", ext), std::string::npos);  // no disk hidden
        for (const char* warning : c.warnings) EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
        auto page = RunCommand({Binary("corvanta-cli"), "--drive", disk, "info", "0/0/1"});
        EXPECT_EQ(page.status, 0) << page.err;
        // With both sources damaged nothing says whether the disk is hidden, and the page must
        // then state "no" instead of dropping the row.
        EXPECT_NE(page.out.find("  Hidden: no\n"), std::string::npos);
    }
}
