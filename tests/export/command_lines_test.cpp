/*
 * Checks the command lines that carry an export to the sibling programs, from both ends: the
 * builders turn drive and repository records into text, and the parsers must get the same job back
 * from its words. Nothing is quoted, so a path with spaces is recovered from the words around it,
 * and paths that would blur those borders are refused. The records are made in memory, so no disk
 * is read and no sibling runs. Lengths, parent loops and the splitting of a long export into
 * several runs are checked on the same records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "export/command_lines.h"
#include "export/sibling_arguments.h"
#include "export/sibling_process.h"

using namespace corvanta;

namespace {

struct Repo {
    HardDriveInfo drive;
    StorageRepositoryInfo repository;
    // A VHD's index is the order of the calls, and parent is such an index, -1 for none; it may
    // name a VHD added later. Both sectors are inclusive, so 100 to 199 is 100 sectors. Type 3 is
    // written as "dynamic" and 4 as "differencing".
    void Add(uint32_t diskType, int parent, uint64_t first, uint64_t last) {
        auto v = std::make_unique<VhdInfo>();
        v->diskType = diskType;
        v->parentIndex = parent;
        v->firstSector = first;
        v->lastSector = last;
        repository.vhds.Append(std::move(v));
    }
};

// The parsers take the arguments without the program's name, so the first word is dropped; the
// line must hold at least one.
std::vector<std::string> Args(const std::string& line) {
    auto words = SplitAtSpaces(line);
    return std::vector<std::string>(words.begin() + 1, words.end());
}

}  // namespace

TEST(VhdSaverCommandLine, TheExportCommandsExamples) {
    Repo r;
    r.drive.driveNumber = 1;
    r.Add(3, -1, 100, 199);
    r.Add(4, 0, 200, 299);
    r.Add(3, -1, 1048576, 42991615);
    // A start sector is written as two 32-bit halves, high first: 4294967296 becomes "1 0",
    // followed by the length of 10 sectors. The VHD before it starts at "0 1048576".
    r.Add(3, -1, 4294967296ull, 4294967296ull + 9);
    struct Case {
        int first, last, flag;
        const char* folder;
        const char* expected;
    } cases[] = {
        {2, 2, 0, "/out", "Quorrel.exe 1 VHD002.vhd /out/VHD002.vhd dynamic 1 0 1 0 1048576 41943040"},
        {2, 2, 1, "/out", "Quorrel.exe 1 VHD002.img /out/VHD002.img dynamic 1 1 1 0 1048576 41943040"},
        {2, 2, 0, "/out/", "Quorrel.exe 1 VHD002.vhd /out/VHD002.vhd dynamic 1 0 1 0 1048576 41943040"},
        {1, 1, 0, "/out",
         "Quorrel.exe 1 VHD001.vhd /out/VHD001.vhd differencing 1 0 1 0 200 100 "
         "VHD000.vhd /out/VHD000.vhd dynamic 1 0 1 0 100 100"},
        {0, 1, 0, "/out",
         "Quorrel.exe 2 VHD000.vhd /out/VHD000.vhd dynamic 1 0 1 0 100 100 "
         "VHD001.vhd /out/VHD001.vhd differencing 1 0 1 0 200 100 VHD000.vhd /out/VHD000.vhd dynamic 1 0 1 0 100 100"},
        {3, 3, 0, "/out", "Quorrel.exe 1 VHD003.vhd /out/VHD003.vhd dynamic 1 0 1 1 0 10"},
        {1, 1, 1, "/my rescue",
         "Quorrel.exe 1 VHD001.img /my rescue/VHD001.img differencing 1 1 1 0 200 100 "
         "VHD000.img /my rescue/VHD000.img dynamic 1 1 1 0 100 100"},
    };
    // The leading number counts the disks asked for, not the entries: VHD 1 alone gives count 1
    // and two entries, because its parent follows it. For 0 to 1 the count is 2 with three
    // entries, VHD 0 standing once for itself and once as a parent.
    for (const auto& c : cases) {
        CommandLine line = BuildVhdSaverCommandLine(r.drive, r.repository, c.first, c.last, c.flag, c.folder);
        ASSERT_TRUE(line.ok) << line.error;
        EXPECT_EQ(line.text, c.expected);
        // What the saver reads back is what was meant, spaces in paths included.
        std::string error;
        auto job = ParseVhdSaverArguments(Args(line.text), error);
        ASSERT_TRUE(job) << error;
        EXPECT_EQ(job->lines[0].outputPath.rfind(c.folder, 0), 0u);
        EXPECT_EQ(job->lines[0].imageFlag, uint32_t(c.flag));
    }
    EXPECT_FALSE(BuildVhdSaverCommandLine(r.drive, r.repository, 1, 0, 0, "/out").ok);
}

TEST(VhdSaverCommandLine, RawAndQcow2Disks) {
    Repo r;
    r.Add(4, 1, 100, 199);  // a child of the raw disk
    r.Add(0, -1, 200, 16583);
    r.Add(0, -1, 20000, 20099);
    r.Add(0, -1, 30000, 30099);
    VhdInfo& raw = *r.repository.vhds.Get(1);
    raw.format = DiskFormat::kRaw;
    // Sectors 200 to 16583 are 16384, the whole volume. As the disk has only 16000 of them, the
    // entry must carry 16000, or the copy would run on into the volume's unused tail.
    raw.volumeBytes = 16384 * 512;
    raw.sectorCount = 16000;  // the host's size, less than the volume's whole extents
    VhdInfo& qcow = *r.repository.vhds.Get(2);
    qcow.format = DiskFormat::kQcow2;
    qcow.name = "VHD 002";
    qcow.backingFile = "QCOW2-base";
    VhdInfo& base = *r.repository.vhds.Get(3);
    base.format = DiskFormat::kQcow2;
    base.location = "QCOW2-base";

    CommandLine child = BuildVhdSaverCommandLine(r.drive, r.repository, 0, 0, 1, "/o");
    ASSERT_TRUE(child.ok) << child.error;
    EXPECT_EQ(child.text, "Quorrel.exe 1 VHD000.img /o/VHD000.img differencing 0 1 1 0 100 100 "
                          "VHD001.img /o/VHD001.img raw 0 1 1 0 200 16000");
    std::string error;
    auto job = ParseVhdSaverArguments(Args(child.text), error);
    ASSERT_TRUE(job) << error;
    EXPECT_TRUE(job->lines[1].raw);
    EXPECT_EQ(job->lines[1].extent, 16000u);
    // A raw disk as large as its volume: extent 0, the whole volume.
    raw.sectorCount = 16384;
    EXPECT_NE(BuildVhdSaverCommandLine(r.drive, r.repository, 1, 1, 0, "/o").text.find(" raw 0 0 1 0 200 0"),
              std::string::npos);
    // A QCOW2 disk is not a VHD: refused alone, left out of all.
    CommandLine one = BuildVhdSaverCommandLine(r.drive, r.repository, 2, 2, 0, "/o");
    EXPECT_FALSE(one.ok);
    EXPECT_NE(one.error.find("export volume"), std::string::npos);
    // Of the four disks only 0 and 1 are counted, hence the 2 after the program's name.
    CommandLine all = BuildVhdSaverCommandLine(r.drive, r.repository, 0, 3, 0, "/o");
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.text.rfind("Quorrel.exe 2 ", 0), 0u) << all.text;
    EXPECT_EQ(all.text.find("VHD002"), std::string::npos);
    // Copied as it lies, its backing file beside it.
    CommandLine volume = BuildVolumeCopyCommandLine(r.drive, r.repository, 2, "/o/disk.qcow2");
    ASSERT_TRUE(volume.ok) << volume.error;
    EXPECT_EQ(volume.text, "Quorrel.exe 1 VHD002.img /o/disk.qcow2 raw 0 1 1 0 20000 0 "
                           "VHD003.img /o/QCOW2-base raw 0 1 1 0 30000 0");
    EXPECT_FALSE(CheckExportPath("/mnt/x raw y").empty());
    // A chain that comes back to the disk copied first ends there: nothing twice.
    qcow.location = "QCOW2-top";
    base.backingFile = "/dev/VG_XenStorage-x/QCOW2-top";
    // The backing name is a full path here, and its last part is what matches the location. The
    // chain runs top, base, top, and stops before the third.
    CommandLine loop = BuildVolumeCopyCommandLine(r.drive, r.repository, 2, "/o/disk.qcow2");
    ASSERT_TRUE(loop.ok) << loop.error;
    EXPECT_EQ(loop.outputs, (std::vector<std::string>{"/o/disk.qcow2", "/o/QCOW2-base"}));
}

TEST(VhdSaverCommandLine, LoopsAndOverflowsAreRefusedOrCut) {
    Repo r;
    r.Add(4, 1, 10, 19);
    r.Add(4, 0, 20, 29);  // each the other's parent
    CommandLine loop = BuildVhdSaverCommandLine(r.drive, r.repository, 0, 0, 0, "/o");
    ASSERT_TRUE(loop.ok);
    // The 2 is the program's name and the count; each entry has nine words. The three entries are
    // VHD 0, its parent 1, and 0 again.
    EXPECT_EQ(SplitAtSpaces(loop.text).size(), 2u + 9 * 3);  // cut after as many steps as there are VHDs

    Repo many;
    for (int i = 0; i < 60; ++i) many.Add(3, -1, 1000 + 10 * i, 1009 + 10 * i);
    std::string folder = "/" + std::string(200, 'f');
    // Sixty entries with a folder of 201 characters each come to over 12000, past the limit of
    // 10239. The last check below has a single disk, so there it is the path's own length that is
    // refused.
    CommandLine longLine = BuildVhdSaverCommandLine(many.drive, many.repository, 0, 59, 0, folder);
    EXPECT_FALSE(longLine.ok);
    EXPECT_NE(longLine.error.find("10239"), std::string::npos);
    EXPECT_FALSE(BuildVhdSaverCommandLine(many.drive, many.repository, 0, 0, 0, "/" + std::string(505, 'x')).ok);
}

TEST(VhdSaverRuns, SplitWhereOneCommandLineCannotCarryThem) {
    Repo r;
    // Fifteen pairs: each even index is a dynamic disk and the odd one after it is its child.
    for (int i = 0; i < 30; ++i) r.Add(i % 2 ? 4 : 3, i % 2 ? i - 1 : -1, 1000 + 10 * i, 1009 + 10 * i);
    r.Add(3, -1, 5000, 5009);  // 30: the parent of 31, 32 and 33
    for (int i = 31; i < 34; ++i) r.Add(4, 30, 6000 + 10 * i, 6009 + 10 * i);

    // What fits is the one command line it always was.
    SiblingRuns one = BuildVhdSaverRuns(r.drive, r.repository, 0, 33, 0, "/o");
    ASSERT_TRUE(one.ok) << one.error;
    ASSERT_EQ(one.runs.size(), 1u);
    EXPECT_EQ(one.runs[0].text, BuildVhdSaverCommandLine(r.drive, r.repository, 0, 33, 0, "/o").text);

    for (size_t buffer : {500u, 1200u}) {
        SiblingRuns runs = BuildVhdSaverRuns(r.drive, r.repository, 0, 33, 0, "/o", buffer);
        ASSERT_TRUE(runs.ok) << runs.error;
        EXPECT_GE(runs.runs.size(), 2u);
        EXPECT_EQ(runs.outputs.size(), 34u);
        std::map<int, int> runOf;
        for (size_t k = 0; k < runs.runs.size(); ++k) {
            const std::string& text = runs.runs[k].text;
            // The + 1 keeps one byte beyond the text, so a buffer of 500 takes at most 499
            // characters.
            EXPECT_LE(text.size() + 1, buffer);
            std::string error;
            auto job = ParseVhdSaverArguments(Args(text), error);
            ASSERT_TRUE(job) << error;
            std::vector<int> listed;
            for (const auto& line : job->lines) listed.push_back(std::stoi(line.fileName.substr(3, 3)));
            // Each disk once per run, and every child's parent after it in the same run.
            for (size_t i = 0; i < listed.size(); ++i) {
                EXPECT_EQ(std::count(listed.begin(), listed.end(), listed[i]), 1);
                int parent = r.repository.vhds.Get(listed[i])->parentIndex;
                if (parent >= 0) EXPECT_NE(std::find(listed.begin() + long(i), listed.end(), parent), listed.end());
                runOf[listed[i]] = int(k);
            }
            // Lines can outnumber the count, since a parent may be listed only for its child to be
            // read through.
            EXPECT_LE(job->count, job->lines.size());
        }
        // Disks that share a parent are saved in one run, with it.
        EXPECT_EQ(runOf[31], runOf[30]);
        EXPECT_EQ(runOf[33], runOf[30]);
    }

    // A chain that no command line can carry is refused by name.
    Repo deep;
    deep.Add(3, -1, 100, 109);
    for (int i = 1; i < 10; ++i) deep.Add(4, i - 1, 100 + 10 * i, 109 + 10 * i);
    // VHD 9 needs all ten entries in one run, at about 50 characters each, so 400 bytes cannot
    // hold its chain and splitting does not help.
    SiblingRuns refused = BuildVhdSaverRuns(deep.drive, deep.repository, 0, 9, 0, "/o", 400);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("VHD 001 -> VHD 000"), std::string::npos) << refused.error;
    // Errors other than the length stay what they were.
    EXPECT_EQ(BuildVhdSaverRuns(deep.drive, deep.repository, 0, 9, 0, "/a  b").error,
              BuildVhdSaverCommandLine(deep.drive, deep.repository, 0, 9, 0, "/a  b").error);
}

TEST(BlockCopierCommandLine, PathsAndNumbers) {
    Repo r;
    r.drive.driveNumber = 3;
    r.repository.firstSector = 2048;
    r.repository.lastSector = 4294967296ull + 5;
    CommandLine line = BuildBlockCopierCommandLine(r.drive, r.repository, JoinPath("/", "part.prt"));
    ASSERT_TRUE(line.ok);
    // After the path come the drive, then the first and last sector as high and low halves:
    // 4294967296 + 5 is "1 5". The root folder adds no second slash.
    EXPECT_EQ(line.text, "Stennix.exe /part.prt 3 0 2048 1 5");
    EXPECT_EQ(JoinPath("/images", "part.prt"), "/images/part.prt");
    std::string error;
    // The last five words are the numbers, and what stands before them is joined again with single
    // spaces, so "1.prt" stays in the path.
    auto job = ParseBlockCopierArguments(Args("Stennix.exe /my images/part 1.prt 3 0 2048 1 5"), error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->targetPath, "/my images/part 1.prt");
    EXPECT_EQ(job->lastSector, 4294967296ull + 5);
    EXPECT_FALSE(BuildBlockCopierCommandLine(r.drive, r.repository, "/" + std::string(600, 'x')).ok);
}

TEST(ExportPaths, WhatCannotSurviveTheSplit) {
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {
        {"/mnt/rescue", true},
        {"/mnt/my rescue", true},
        {"/mnt/a\tb", false},
        {"/mnt/a\nb", false},
        {"/mnt/two  spaces", false},
        {" /mnt", false},
        {"/mnt ", false},
        {"/mnt/x dynamic y", false},
        {"/mnt/x differencing", false},
        {"/mnt/x VHD001.vhd y", false},
        {"/mnt/x VHD1.img", true},
        {"/mnt/dynamic", true},
    };
    // Joining words with one space loses tabs, line breaks, double spaces and spaces at either
    // end. A kind such as "dynamic", or a name of the form VHD001.vhd, is refused only as a word
    // of its own, where it would read as a field; "/mnt/dynamic" and "VHD1.img" cannot be
    // mistaken.
    for (const auto& c : cases) EXPECT_EQ(CheckExportPath(c.path).empty(), c.ok) << c.path;
    Repo r;
    r.Add(3, -1, 1, 2);
    EXPECT_FALSE(BuildVhdSaverCommandLine(r.drive, r.repository, 0, 0, 0, "/a  b").ok);
}

TEST(SiblingArguments, Malformed) {
    std::string error;
    // Among these are an entry one number short, an image flag of 7, a count of 2 with one entry,
    // and a length too large for 32 bits.
    for (const char* line : {"Q", "Q x", "Q 1", "Q 1 VHD000.vhd /o dynamic 0 0 1 0 5", "Q 1 file /o dynamic 0 0 1 0 5 6",
                             "Q 1 VHD000.vhd /o dynamic 0 7 1 0 5 6", "Q 2 VHD000.vhd /o dynamic 0 0 1 0 5 6",
                             "Q 1 VHD000.vhd /o dynamic 0 0 1 0 5 99999999999"})
        EXPECT_FALSE(ParseVhdSaverArguments(Args(line), error)) << line;
    // The third line ends at sector 5 but starts at 10, so a reversed range is refused like a
    // missing number.
    for (const char* line : {"S", "S /o 1 2 3 4", "S /o 0 0 10 0 5", "S /o x 0 1 0 5"})
        EXPECT_FALSE(ParseBlockCopierArguments(Args(line), error)) << line;
}
