// Reading an md RAID5 of four members (64 KiB chunks) held in memory, 1 MiB at a
// time, against reading the plain image it holds: complete (goal: at most 1.3 times
// the plain read) and with member 2 missing, rebuilt through parity (at most 2 times).

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "storage/md_array_drive.h"
#include "testkit/md_members.h"

using namespace corvanta;

namespace {

// 96 MiB is a whole number of the 1 MiB reads in ReadAll and of the 8-byte words written by Image,
// so neither loop runs past the end. It is also 512 full stripes of three 64 KiB data chunks.
constexpr size_t kImageBytes = 96 << 20;

// Built on the first call and then shared. The fixed seed gives the same bytes in each run, so
// timings compare like with like.
const std::vector<uint8_t>& Image() {
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(kImageBytes);
        std::mt19937_64 random(3);
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        return bytes;
    }();
    return image;
}

const std::vector<std::shared_ptr<std::vector<uint8_t>>>& Members() {
    static const auto members = [] {
        std::vector<std::shared_ptr<std::vector<uint8_t>>> out;
        for (auto& m : testkit::MdMemberImages({5, 2, 4, 128, 2}, Image()))
            out.push_back(std::make_shared<std::vector<uint8_t>>(std::move(m)));
        return out;
    }();
    return members;
}

void ReadAll(benchmark::State& state, Drive& drive) {
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        for (uint64_t at = 0; at < kImageBytes; at += buffer.size())
            if (drive.ReadAt(at, buffer).bytes != buffer.size()) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
}

void BM_PlainImage(benchmark::State& state) {
    MemoryDrive drive(std::make_shared<const std::vector<uint8_t>>(Image()));
    ReadAll(state, drive);
}

void BM_Raid5(benchmark::State& state) {
    // The argument is the 0 or 1 registered with Arg below. With 1, slot 2 keeps its
    // default-constructed entry, which is how a missing member is passed.
    const bool degraded = state.range(0) != 0;
    std::vector<MdMemberDrive> members(4);
    for (uint32_t r = 0; r < 4; ++r)
        if (!(degraded && r == 2)) members[r] = {std::make_unique<MemoryDrive>(Members()[r]), 2048};
    // Bytes to 512-byte sectors, less the 2048 sectors given above as each member's start. A 33
    // MiB member has 67584 sectors and leaves 65536 for data.
    const uint64_t memberSectors = (Members()[0]->size() >> 9) - 2048;
    MdArrayDrive drive({5, 2, 4, 128, memberSectors}, std::move(members), "md");
    ReadAll(state, drive);
}

}  // namespace

BENCHMARK(BM_PlainImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raid5)->Arg(0)->Arg(1)->ArgName("degraded")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
