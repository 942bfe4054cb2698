// A QCOW2 image of any bytes, over a backing image of any bytes: opening it, every
// read and every look for data must end in bounded time and memory, and a read
// never returns more than was asked.
#include <cstdint>
#include <memory>
#include <vector>

#include "disks/qcow2_drive.h"
#include "disks/qcow2_header.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes say where the image ends and its backing begins (0: no backing).
    if (size < 2) return 0;
    const size_t cut = size_t(data[0]) << 8 | data[1];
    const size_t split = cut == 0 ? size : 2 + cut % (size - 1);
    std::vector<uint8_t> top(data + 2, data + split), below(data + split, data + size);
    (void)DecodeQcow2Header(top, top.size());
    std::string problem;
    std::shared_ptr<Drive> backing = Qcow2Drive::Open(std::make_shared<MemoryDrive>(below), nullptr, "backing", problem);
    if (!backing) backing = std::make_shared<MemoryDrive>(below);
    auto drive = Qcow2Drive::Open(std::make_shared<MemoryDrive>(top), backing, "top", problem);
    if (!drive) return 0;
    uint64_t length = 0;
    drive->Length(length);
    std::vector<uint8_t> out(256 << 10);
    // The start, the end, and a few places between, each read and looked at for data.
    for (uint64_t at : {uint64_t(0), length / 3, length / 2, length > out.size() ? length - out.size() : 0}) {
        ReadResult r = drive->ReadAt(at, out);
        if (r.bytes > out.size()) __builtin_trap();
        const uint64_t next = drive->NextData(at);
        if (next < at) __builtin_trap();
    }
    return 0;
}
