/*
 * Implements the ordered VHD list and the table of drives, whose records are made on first use,
 * with helpers that format names, match drives and count a repository's VHDs.
 */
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
    // Records starting at the same sector keep their order. Positions change, but pointers from
    // Get stay valid, since the list moves owning pointers and not the records.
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

StorageTable::StorageTable(int capacity) : drives_(size_t(std::max(capacity, 0))) {}

HardDriveInfo& StorageTable::operator[](int i) {
    auto& record = drives_[size_t(i)];
    if (!record) record = std::make_unique<HardDriveInfo>();
    return *record;
}

const HardDriveInfo& StorageTable::operator[](int i) const {
    // Reading an unused slot makes no record; such slots share this default one. The index is not
    // checked here.
    static const HardDriveInfo untouched;
    const auto& record = drives_[size_t(i)];
    return record ? *record : untouched;
}

}  // namespace corvanta

namespace corvanta {

int VhdCountOf(const StorageRepositoryInfo& repository) {
    // Stops at the first record listed after the VHDs, so the count holds only while those stay
    // behind them.
    int n = 0;
    while (n < repository.vhds.Count() && !repository.vhds.Get(n)->listedAfter) ++n;
    return n;
}

}  // namespace corvanta
