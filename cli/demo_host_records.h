#pragma once
// The demo host's own records of its disks: the LVM repository's metadata volume
// and the management database on its root file system.

#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::cli {

// The uuids the demo disk uses (repositories from their volume groups' names,
// disks from their volume and file names).
inline constexpr const char* kDemoLvmRepository = "0d3e5f70-1a2b-4c3d-8e9f-a0b1c2d3e4f5";
inline constexpr const char* kDemoExtRepository = "2b3c4d5e-6f70-4182-93a4-b5c6d7e8f901";
inline constexpr const char* kDemoLvmBase = "1b2c3d4e-5f60-4172-8394-a5b6c7d8e9f0";
inline constexpr const char* kDemoLvmDisk = "9a8b7c6d-5e4f-4031-9273-849506172839";
inline constexpr const char* kDemoLvmRaw = "4c5d6e7f-8091-4a2b-9c3d-4e5f60718293";
inline constexpr const char* kDemoLvmRawChild = "5d6e7f80-91a2-4b3c-8d4e-5f6071829304";
inline constexpr const char* kDemoExtBase = "6e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
inline constexpr const char* kDemoExtDisk = "7f2a3b4c-5d6e-4f70-9b0c-1d2e3f4a5b6c";

// The metadata volume's bytes in use: header, repository record, one slot per disk
// (a free one, and a leftover whose volume is gone, among them).
std::vector<uint8_t> DemoMetadataVolume();

// state.db: both repositories, their six disks, the VMs that use them and the
// control domain (whose drives are no VM's).
std::string DemoHostDatabase();

}  // namespace corvanta::cli
