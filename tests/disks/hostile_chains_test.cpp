// QCOW2 chains laid to cost a reader: 34 images each claiming the largest L1 table
// qemu allows (sparse), a chain whose unallocated clusters fall through level after
// level, and a chain that comes back to itself. Each image is opened once, no L1 is
// read whole, a chain deeper than a host makes is refused with the reason, and the
// look ahead down a chain spends one budget.

#include <gtest/gtest.h>

#include <atomic>

#include "disks/qcow2_disk.h"
#include "disks/qcow2_tables.h"
#include "testkit/forwarding_drive.h"
#include "testkit/hostile_images.h"
#include "testkit/temp_dir.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

const std::string kSr = "5d4c3b2a-1f0e-4d9c-8b7a-695847362514";
constexpr uint64_t kSpacing = 40ull << 20;  // bytes between images in the file

class CountingDrive : public ForwardingDrive {
public:
    using ForwardingDrive::ForwardingDrive;
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        bytes += out.size();
        return ForwardingDrive::ReadAt(offset, out);
    }
    std::atomic<uint64_t> bytes{0};
};

struct Chain {
    TempDir dir;
    std::unique_ptr<CountingDrive> drive;
    std::vector<ImagePlaceOnDrive> places;

    Chain(int images, uint32_t l1Entries, uint32_t clusterBits, uint64_t virtualBytes,
          const std::vector<int>& backingOf = {}) {
        const std::string path = dir.File("chain.img");
        MakeSparseFile(path, kSpacing * uint64_t(images));
        for (int i = 0; i < images; ++i) {
            std::vector<uint8_t> image = Qcow2ChainImage(i, l1Entries, clusterBits, virtualBytes, kSr);
            if (!backingOf.empty()) image = Qcow2ChainImage(backingOf[size_t(i)] + 1, l1Entries, clusterBits, virtualBytes, kSr);
            WriteAt(path, kSpacing * uint64_t(i), image);
            places.push_back({ImageMap({{0, kSpacing / 512, kSpacing / 512 * uint64_t(i)}}), kSpacing,
                              "QCOW2-" + ChainUuid(uint64_t(i) + 1)});
        }
        std::string error;
        drive = std::make_unique<CountingDrive>(FileDrive::Open(path, &error));
    }
    PlaceByUuid Lookup() const {
        return [this](const std::string& uuid) -> std::optional<ImagePlaceOnDrive> {
            for (const ImagePlaceOnDrive& p : places)
                if (p.name == "QCOW2-" + uuid) return p;
            return std::nullopt;
        };
    }
};

TEST(HostileChain, DeepChainOfHugeL1TablesOpensEachImageOnceAndStopsAtTheHostsDepth) {
    constexpr int kImages = 34;
    Chain chain(kImages, 4u << 20, 16, 1ull << 30);
    Qcow2Chains shared;
    for (int i = 0; i < kImages; ++i) {
        Qcow2Disk disk = OpenQcow2Disk(chain.drive.get(), chain.places[size_t(i)], chain.Lookup(), &shared);
        if (i < kMostChainImages) {
            ASSERT_TRUE(disk.drive) << i << ": " << disk.problem;
            EXPECT_EQ(disk.backing.size(), size_t(i));
            EXPECT_TRUE(disk.missingBacking.empty()) << disk.missingBacking;
            std::vector<uint8_t> sector(512, 0xff);
            ASSERT_EQ(disk.drive->ReadAt(0, sector).error, 0);
            EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
        } else {
            EXPECT_FALSE(disk.drive);
            EXPECT_NE(disk.problem.find("more than a host makes"), std::string::npos) << disk.problem;
        }
    }
    // Every header once, and one 64 KiB piece of each L1 table: never a whole 32 MiB table.
    EXPECT_LT(chain.drive->bytes.load(), uint64_t(kImages) * (256u << 10));
    EXPECT_LE(Qcow2Tables::Process().HeldBytes(), 64u << 20);
}

TEST(HostileChain, TheLookAheadDownAChainSpendsOneBudget) {
    // Clusters of 512 bytes: each L1 entry spans 32 KiB, so a 64 MiB disk has 2048 of
    // them to step over, level after level, all falling to the image below.
    Chain chain(8, 2048, 9, 64ull << 20);
    Qcow2Disk disk = OpenQcow2Disk(chain.drive.get(), chain.places.back(), chain.Lookup());
    ASSERT_TRUE(disk.drive) << disk.problem;
    const uint64_t next = disk.drive->NextData(0);
    EXPECT_LE(next, 64ull << 20);
}

TEST(HostileChain, AChainThatComesBackToItselfIsCaughtAtTheFirstRepeat) {
    // Image 0 names image 1 below it and image 1 names image 0.
    Chain chain(2, 8, 16, 1ull << 20, {1, 0});
    Qcow2Disk disk = OpenQcow2Disk(chain.drive.get(), chain.places[0], chain.Lookup());
    ASSERT_TRUE(disk.drive) << disk.problem;
    EXPECT_EQ(disk.backing, (std::vector<std::string>{chain.places[1].name}));
    EXPECT_NE(disk.missingBacking.find("comes back to itself"), std::string::npos) << disk.missingBacking;
}

}  // namespace
