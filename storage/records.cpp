#include "storage/records.h"

#include <algorithm>
#include <cstdio>

namespace corvanta {

std::string FormatDisplayName(const char* format, long long number) {
    char buffer[kDisplayNameLimit];
    std::snprintf(buffer, sizeof buffer, format, number);
    return buffer;
}

VhdInfo* VhdList::Get(int position) {
    if (position < 0 || position >= Count()) return nullptr;
    return items_[size_t(position)].get();
}

const VhdInfo* VhdList::Get(int position) const {
    if (position < 0 || position >= Count()) return nullptr;
    return items_[size_t(position)].get();
}

void VhdList::Sort() {
    std::stable_sort(items_.begin(), items_.end(),
                     [](const auto& a, const auto& b) { return a->firstSector < b->firstSector; });
}

static bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

bool SameDrive(const HardDriveInfo& a, const HardDriveInfo& b) {
    if (a.diskGuid != b.diskGuid) return false;
    return !AllZero(a.diskGuid.data(), 8) && !AllZero(a.diskGuid.data() + 8, 8);
}

StorageTable::StorageTable(int capacity) {
    if (capacity < 0) capacity = 0;
    drives_.reserve(size_t(capacity));
    for (int i = 0; i < capacity; ++i) drives_.push_back(std::make_unique<HardDriveInfo>());
}

}  // namespace corvanta
