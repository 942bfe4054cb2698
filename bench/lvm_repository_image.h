#pragma once
// A drive image (no partition table) holding an LVM repository of `images` small
// VHDs, half of them differencing children of the one before: the quick scan's
// benchmarks read it.

#include <cstdint>
#include <vector>

namespace corvanta {

std::vector<uint8_t> LvmRepositoryImage(int images);

}  // namespace corvanta
