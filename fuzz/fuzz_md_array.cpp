// md members of any bytes: up to four drives, each a superblock block and some data,
// grouped and assembled as an array and read at places the input picks. Decoding,
// grouping and reading must end in bounded time and memory, whatever the fields say.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/md_arrays.h"

using namespace corvanta;

namespace {
constexpr size_t kMemberBytes = 64 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    // The first byte: how many members; each takes an equal share of the rest, laid at
    // the start of a 64 KiB drive with its superblock 4 KiB in (metadata 1.2) or at 0.
    const size_t count = 1 + data[0] % 4;
    const bool atStart = data[1] & 1;
    const bool fixChecksum = data[1] & 2;  // past the checksum, into the fields
    const uint64_t readAt = uint64_t(data[2]) << 12 | uint64_t(data[3]) << 20;
    data += 4;
    size -= 4;
    const size_t share = size / count;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> bytes;
    std::vector<std::optional<MdSuperblock>> superblocks;
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i) {
        auto member = std::make_shared<std::vector<uint8_t>>(kMemberBytes, uint8_t(i * 17));
        std::memcpy(member->data() + (atStart ? 0 : 4096), data + i * share, std::min(share, kMemberBytes - 4096));
        if (fixChecksum) {
            const size_t at = atStart ? 0 : 4096;
            const uint32_t sum = MdSuperblockChecksum(std::span<const uint8_t>(member->data() + at, 4096));
            for (int b = 0; b < 4; ++b) (*member)[at + 216 + size_t(b)] = uint8_t(sum >> (8 * b));
        }
        MemoryDrive drive(member);
        superblocks.push_back(FindMdSuperblock(drive));
        bytes.push_back(member);
        paths.push_back("member" + std::to_string(i));
    }
    for (const MdArrayFacts& array : GroupMdArrays(superblocks, paths)) {
        (void)array.State();
        (void)array.Summary();
        std::string error;
        auto drive = AssembleMdArray(
            array, [&](size_t n, std::string*) -> std::unique_ptr<Drive> { return std::make_unique<MemoryDrive>(bytes[n]); },
            &error);
        if (!drive) continue;
        uint64_t length = 0;
        drive->Length(length);
        std::vector<uint8_t> out(70000);
        for (uint64_t at : {uint64_t(0), readAt + 300, length > 70000 ? length - 70000 : 0, length / 2 + 1})
            (void)drive->ReadAt(at, out);
        (void)drive->NextData(readAt);
    }
    return 0;
}
