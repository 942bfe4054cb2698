#include "disks/qcow2_tables.h"

#include <atomic>

#include "storage/bytes.h"

namespace corvanta {

namespace {
// Enough for every table a read touches down a chain the host makes (two per level),
// and for a sequential read's tables, many times over.
constexpr uint64_t kProcessBudget = 64u << 20;
}  // namespace

Qcow2Tables& Qcow2Tables::Process() {
    static Qcow2Tables tables(kProcessBudget);
    return tables;
}

uint64_t Qcow2Tables::NewImage() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

uint64_t Qcow2Tables::HeldBytes() const {
    std::lock_guard lock(mutex_);
    return held_;
}

Qcow2Tables::Table Qcow2Tables::Get(uint64_t image, uint64_t offset, size_t entries, const Reader& read) {
    const Key key{image, offset, entries};
    {
        std::lock_guard lock(mutex_);
        if (auto it = where_.find(key); it != where_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return it->second->second;
        }
    }
    // Read outside the lock: another image's reads go on meanwhile.
    std::vector<uint8_t> raw(entries * 8);
    if (!read(offset, raw)) return nullptr;
    auto table = std::make_shared<std::vector<uint64_t>>(entries);
    for (size_t i = 0; i < entries; ++i) (*table)[i] = ReadBe64(raw, i * 8);
    const uint64_t bytes = uint64_t(entries) * 8;
    std::lock_guard lock(mutex_);
    if (auto it = where_.find(key); it != where_.end()) return it->second->second;
    while (!order_.empty() && held_ + bytes > budget_) {
        held_ -= uint64_t(order_.back().second->size()) * 8;
        where_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, table);
    where_[key] = order_.begin();
    held_ += bytes;
    return table;
}

}  // namespace corvanta
