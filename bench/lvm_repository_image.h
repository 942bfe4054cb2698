#pragma once
// A drive image (no partition table) holding an LVM repository of `images` small
// VHDs, half of them differencing children of the one before: the quick scan's
// benchmarks read it.

#include <cstdint>
#include <vector>

namespace corvanta {

// With `versions` > 1, the metadata ring holds that many versions (as far as they
// fit): the older ones list two more volumes, removed since, one of them over the
// first image's extent.
std::vector<uint8_t> LvmRepositoryImage(int images, int versions = 1);

}  // namespace corvanta
