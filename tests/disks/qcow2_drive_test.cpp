// QCOW2 images made by qemu-img and qemu-io, read through their tables and held
// byte for byte against `qemu-img convert` of the same image.

#include <gtest/gtest.h>

#include <cstring>

#include "disks/qcow2_drive.h"
#include "testkit/temp_dir.h"
#include "testkit/tools.h"

using namespace corvanta;
using namespace corvanta::testkit;

namespace {

void Qemu(const std::vector<std::string>& argv) {
    auto r = RunCommand(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.err;
}

// qemu-io writes, each "write -P PATTERN OFFSET LENGTH" or "write -z OFFSET LENGTH".
void Write(const std::string& image, const std::vector<std::string>& commands) {
    std::vector<std::string> argv{"qemu-io", "-f", "qcow2"};
    for (const std::string& c : commands) {
        argv.push_back("-c");
        argv.push_back(c);
    }
    argv.push_back(image);
    Qemu(argv);
}

std::shared_ptr<Drive> OpenFile(const std::string& path) {
    std::string error;
    std::shared_ptr<Drive> d = FileDrive::Open(path, &error);
    EXPECT_TRUE(d) << error;
    return d;
}

// The image as Corvanta reads it, each backing level opened by the test.
std::vector<uint8_t> ReadThrough(const std::vector<std::string>& chain, bool rawBase) {
    std::shared_ptr<Drive> backing;
    for (size_t i = chain.size(); i-- > 0;) {
        if (i == chain.size() - 1 && rawBase) {
            backing = OpenFile(chain[i]);
            continue;
        }
        std::string problem;
        backing = Qcow2Drive::Open(OpenFile(chain[i]), backing, chain[i], problem);
        EXPECT_TRUE(backing) << chain[i] << ": " << problem;
        if (!backing) return {};
    }
    uint64_t bytes = 0;
    backing->Length(bytes);
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    // Odd-sized reads across cluster and subcluster edges.
    for (size_t at = 0; at < out.size();) {
        const size_t n = std::min<size_t>(out.size() - at, 300000 + at % 4096);
        ReadResult r = backing->ReadAt(at, std::span<uint8_t>(out.data() + at, n));
        EXPECT_EQ(r.error, 0) << "at " << at;
        EXPECT_EQ(r.bytes, n);
        if (r.error || r.bytes != n) return {};
        at += n;
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> createOptions;  // of the top image
    std::vector<std::string> writes;
    bool compress = false;  // the top image made by `qemu-img convert -c` of a raw one
    int depth = 1;          // images in the chain (the base raw when rawBase)
    bool rawBase = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Qcow2Read : public ::testing::TestWithParam<Case> {};

TEST_P(Qcow2Read, ReadsAsQemuImgConvertDoes) {
    const Case& c = GetParam();
    TempDir dir;
    std::vector<std::string> chain;
    // Base levels: each written with its own pattern over part of the disk.
    for (int level = c.depth - 1; level >= 1; --level) {
        const std::string path = dir.File("level" + std::to_string(level) + (c.rawBase && level == c.depth - 1 ? ".raw" : ".qcow2"));
        if (c.rawBase && level == c.depth - 1) {
            Qemu({"qemu-img", "create", "-q", "-f", "raw", path, "6M"});
            Qemu({"qemu-io", "-f", "raw", "-c", "write -P 0x5a 0 6M", path});
        } else {
            std::vector<std::string> argv{"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=4096"};
            if (!chain.empty()) {
                argv.insert(argv.end(), {"-b", chain.front(), "-F", c.rawBase && chain.size() == 1 ? "raw" : "qcow2"});
            }
            argv.insert(argv.end(), {path, "8M"});
            Qemu(argv);
            Write(path, {"write -P 0x" + std::to_string(10 + level) + " " + std::to_string(level * 1000) + "k 1500k"});
        }
        chain.insert(chain.begin(), path);
    }
    const std::string top = dir.File("top.qcow2");
    if (c.compress) {
        const std::string raw = dir.File("plain.raw");
        Qemu({"qemu-img", "create", "-q", "-f", "raw", raw, "10M"});
        Qemu({"qemu-io", "-f", "raw", "-c", "write -P 0x33 0 3M", "-c", "write -P 0x00 3M 1M", "-c",
              "write -P 0x71 5M 1537k", raw});
        std::vector<std::string> argv{"qemu-img", "convert", "-q", "-c", "-f", "raw", "-O", "qcow2"};
        for (const std::string& o : c.createOptions) argv.insert(argv.end(), {"-o", o});
        argv.insert(argv.end(), {raw, top});
        Qemu(argv);
    } else {
        std::vector<std::string> argv{"qemu-img", "create", "-q", "-f", "qcow2"};
        for (const std::string& o : c.createOptions) argv.insert(argv.end(), {"-o", o});
        if (!chain.empty()) argv.insert(argv.end(), {"-b", chain.front(), "-F", c.rawBase && chain.size() == 1 ? "raw" : "qcow2"});
        argv.insert(argv.end(), {top, "10M"});
        Qemu(argv);
    }
    if (!c.writes.empty()) Write(top, c.writes);
    chain.insert(chain.begin(), top);

    const std::string expected = dir.File("expected.raw");
    Qemu({"qemu-img", "convert", "-q", "-O", "raw", top, expected});
    std::vector<uint8_t> want = ReadAll(expected);
    std::vector<uint8_t> got = ReadThrough(chain, c.rawBase);
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at byte " << first;
}

const std::vector<std::string> kScattered = {
    "write -P 0x11 0 100k", "write -P 0x22 1M 4k", "write -P 0x33 3071k 2k", "write -z 40k 20k",
    "write -P 0x44 9M 512", "write -z 9M 64k",
};

INSTANTIATE_TEST_SUITE_P(
    Images, Qcow2Read,
    ::testing::Values(
        Case{"v2_64k", {"compat=0.10", "cluster_size=65536"}, kScattered},
        Case{"v3_512", {"cluster_size=512"}, kScattered},
        Case{"v3_2m", {"cluster_size=2M"}, kScattered},
        Case{"extended_l2_64k", {"extended_l2=on", "cluster_size=65536"}, kScattered},
        Case{"extended_l2_2m", {"extended_l2=on", "cluster_size=2M"}, kScattered},
        Case{"deflate", {"cluster_size=65536"}, {}, true},
        Case{"zstd", {"compression_type=zstd", "cluster_size=65536"}, {}, true},
        Case{"zero_over_backing", {"cluster_size=65536"}, {"write -z 0 2M", "write -P 0x66 3M 10k"}, false, 2},
        Case{"extended_l2_zero_over_backing", {"extended_l2=on", "cluster_size=65536"},
             {"write -z 1000k 8k", "write -P 0x66 1010k 2k", "write -z 2M 2M"}, false, 2},
        Case{"three_deep_raw_base", {"cluster_size=65536"}, kScattered, false, 3, true},
        Case{"three_deep", {"cluster_size=65536"}, kScattered, false, 3}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Qcow2Open, ImagesNotReadHereAreRefusedWithTheReason) {
    TempDir dir;
    const std::string encrypted = dir.File("secret.qcow2");
    // qemu-img times its key derivation by the thread's CPU clock and gives up when a
    // round measures 0 ms (it does on a fast or loaded machine): then a plain image
    // whose header says LUKS, which is all a reader decides by.
    auto made = RunCommand({"qemu-img", "create", "-q", "-f", "qcow2", "--object", "secret,id=s0,data=123456", "-o",
                            "encrypt.format=luks,encrypt.key-secret=s0,encrypt.iter-time=10", encrypted, "4M"});
    if (made.status != 0) {
        ASSERT_NE(made.err.find("Unable to get accurate CPU usage"), std::string::npos) << made.err;
        Qemu({"qemu-img", "create", "-q", "-f", "qcow2", encrypted, "4M"});
        WriteAt(encrypted, 32, {0, 0, 0, 2});  // crypt_method: LUKS
    }
    const std::string external = dir.File("external.qcow2");
    Qemu({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "data_file=" + dir.File("external.data"), external, "4M"});
    // Extended L2 over clusters under 16 KiB, which qemu refuses to make: set by hand.
    const std::string subclusters = dir.File("small-subclusters.qcow2");
    Qemu({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=8192", subclusters, "4M"});
    std::vector<uint8_t> header = ReadAll(subclusters);
    WriteAt(subclusters, 79, {uint8_t(header[79] | 0x10)});
    for (const auto& [path, why] : {std::pair{encrypted, "encrypted"}, std::pair{external, "external data file"},
                                    std::pair{subclusters, "at least 16 KiB"}}) {
        std::string problem;
        EXPECT_FALSE(Qcow2Drive::Open(OpenFile(path), nullptr, path, problem));
        EXPECT_NE(problem.find(why), std::string::npos) << problem;
    }
}

// A table pointing outside the image reads as unreadable, never as other bytes.
TEST(Qcow2Open, AnL2EntryOutsideTheImageIsUnreadable) {
    TempDir dir;
    const std::string path = dir.File("bad.qcow2");
    Qemu({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=65536", path, "4M"});
    Write(path, {"write -P 0x11 0 64k"});
    std::vector<uint8_t> bytes = ReadAll(path);
    // The first L2 table's first entry: after header, L1, refcount table and block.
    std::string problem;
    auto drive = Qcow2Drive::Open(std::make_shared<MemoryDrive>(bytes), nullptr, path, problem);
    ASSERT_TRUE(drive) << problem;
    const uint64_t l1 = drive->Header().l1TableOffset;
    uint64_t l2 = 0;
    for (int i = 0; i < 8; ++i) l2 = l2 << 8 | bytes[size_t(l1 + i)];
    l2 &= 0x00FFFFFFFFFFFE00ull;
    const uint64_t outside = 0x8000000000000000ull | (uint64_t(1) << 40);
    for (int i = 0; i < 8; ++i) bytes[size_t(l2 + i)] = uint8_t(outside >> (56 - 8 * i));
    drive = Qcow2Drive::Open(std::make_shared<MemoryDrive>(bytes), nullptr, path, problem);
    ASSERT_TRUE(drive);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(drive->ReadAt(0, out).error, EIO);
    EXPECT_EQ(drive->ReadAt(65536, out).error, 0);
}

}  // namespace
