/*
 * Checks the planning step alone: PlanExport turns a drive description held in memory into output
 * names, command lines or a refusal, and no sibling program is started. The plans also depend on
 * what lies in the temporary folder, so the order in which the test creates its files is part of
 * each expectation.
 */
#include <gtest/gtest.h>

#include "export/export_plan.h"
#include "storage/drive_list.h"
#include "testkit/guards.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

// Drive 1 with SR 000: VHD 000 dynamic, VHD 001 its differencing child; SR 001 empty.
HardDriveInfo SampleDrive() {
    HardDriveInfo drive;
    drive.name = "Hard Drive 01";
    drive.driveNumber = 1;
    drive.repositoryCount = 2;
    // Appends to the first repository only, so the order of calls sets each VHD's index. Each one
    // covers 100 sectors, 2100 to 2199 for the first.
    auto add = [&](uint32_t type, int parent, uint64_t first) {
        auto v = std::make_unique<VhdInfo>();
        v->diskType = type;
        v->parentIndex = parent;
        v->firstSector = first;
        v->lastSector = first + 99;
        drive.repositories[0].vhds.Append(std::move(v));
    };
    drive.repositories[0].name = "SR 000";
    drive.repositories[0].firstSector = 2048;
    drive.repositories[0].lastSector = 4095;
    add(3, -1, 2100);
    // Parent 0 is the index of the dynamic VHD just added, which therefore has to come first.
    add(4, 0, 2300);
    drive.repositories[1].name = "SR 001";
    return drive;
}

}  // namespace

TEST(ExportPlan, OutputsChecksAndRefusals) {
    TempDir dir;
    // Makes source.img drive 0, while the drive being planned for is number 1.
    ScopedDriveMap map({dir.File("source.img")});
    HardDriveInfo drive = SampleDrive();

    ExportPlan child = PlanExport(drive, 0, ExportKind::kImage, 1, dir.path());
    ASSERT_TRUE(child.ok) << child.error;
    EXPECT_EQ(child.sibling, Sibling::kVhdSaver);
    // Asking for the child alone also yields its parent's image, listed first.
    EXPECT_EQ(child.outputs, (std::vector<std::string>{dir.File("VHD001.img"), dir.File("VHD000.img")}));
    EXPECT_TRUE(child.existing.empty());

    // Created only now, because the plan above expects to find no existing outputs.
    MakeSparseFile(dir.File("VHD000.vhd"), 512);
    ExportPlan all = PlanExport(drive, 0, ExportKind::kAll, 0, dir.path());
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.outputs.size(), 2u);  // the parent once, though two lines name it
    EXPECT_EQ(all.existing, (std::vector<std::string>{dir.File("VHD000.vhd")}));

    ExportPlan raw = PlanExport(drive, 0, ExportKind::kPartition, 0, dir.File("sr.prt"));
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(raw.sibling, Sibling::kBlockCopier);
    // The copier's line carries the drive number 1 and the repository's first and last sectors,
    // 2048 and 4095.
    EXPECT_EQ(raw.runs, std::vector<std::string>{"Stennix.exe " + dir.File("sr.prt") + " 1 0 2048 0 4095"});

    struct Case {
        int repository;
        ExportKind kind;
        int vhd;
        std::string destination;
        const char* why;
        // True just where the repository or VHD index is out of range; an empty repository or a
        // bad destination leaves it false.
        bool nodeMissing;
    } refused[] = {
        {2, ExportKind::kVhd, 0, dir.path(), "Hard Drive 01 has 2 storage repositories", true},
        {0, ExportKind::kVhd, 5, dir.path(), "SR 000 holds 2 VHDs", true},
        {1, ExportKind::kAll, 0, dir.path(), "Storage repository is empty", false},
        {0, ExportKind::kVhd, 0, dir.File("missing"), "does not exist", false},
        {0, ExportKind::kPartition, 0, dir.path(), "the target is a folder", false},
        {0, ExportKind::kPartition, 0, dir.File("source.img"), "source drive 0", false},
    };
    // The file behind drive 0 is refused as a target although the export reads drive 1: the check
    // covers mapped drives other than the source.
    MakeSparseFile(dir.File("source.img"), 4096);
    for (const auto& c : refused) {
        ExportPlan plan = PlanExport(drive, c.repository, c.kind, c.vhd, c.destination);
        EXPECT_FALSE(plan.ok) << c.why;
        EXPECT_NE(plan.error.find(c.why), std::string::npos) << plan.error;
        EXPECT_EQ(plan.nodeMissing, c.nodeMissing) << c.why;
    }
}
