#pragma once
// The demo disk and the raw disks of its LVM repository's two VHDs as an export
// writes them, made once per test program and shared by its tests (read-only).

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::testkit {

struct DemoReference {
    std::string disk;
    std::vector<uint8_t> parentRaw;  // VHD 000 of SR 000
    std::vector<uint8_t> childRaw;   // VHD 001 of SR 000, its parent laid under it
};

const DemoReference& SharedDemo();

}  // namespace corvanta::testkit
