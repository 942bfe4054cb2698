// A GNU ddrescue mapfile as text of any kind, then a drive read through it: the
// parser and every query must end in bounded time, and reads never pass an
// unrescued sector off as data.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/map_drive.h"
#include "storage/rescue_map.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::vector<std::string> notes;
    auto map = RescueMap::Parse(std::string_view(reinterpret_cast<const char*>(data), size), error, &notes);
    if (!map) return 0;
    auto shared = std::make_shared<const RescueMap>(std::move(*map));
    auto bytes = std::make_shared<std::vector<uint8_t>>(64 * 512, uint8_t(0xAB));
    MapDrive drive(std::make_unique<MemoryDrive>(bytes), shared);
    std::vector<uint8_t> out(64 * 512);
    std::vector<uint64_t> skipped;
    ReadResult around = drive.ReadAround(0, out, skipped);
    for (uint64_t s = 0; s < around.bytes / 512; ++s) {
        const bool zeroed = std::find(skipped.begin(), skipped.end(), s) != skipped.end();
        if (zeroed == shared->Readable(s)) __builtin_trap();
    }
    ReadResult r = drive.ReadAt(0, out);
    for (uint64_t s = 0; s < r.bytes / 512; ++s)
        if (!shared->Readable(s)) __builtin_trap();
    (void)drive.KnownUnreadable(size % 64);
    (void)drive.NextData(size % (64 * 512));
    return 0;
}
