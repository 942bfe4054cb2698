#pragma once
// The L1 pieces and L2 tables of every QCOW2 image the process reads, held within
// one bound: a deep backing chain, or many disks open at once, never keeps more
// tables in memory than this, whatever sizes their headers claim.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace corvanta {

class Qcow2Tables {
public:
    using Table = std::shared_ptr<const std::vector<uint64_t>>;
    // Reads `bytes` of the image at the table's offset; false when they cannot be read.
    using Reader = std::function<bool(uint64_t offset, std::span<uint8_t> bytes)>;

    // The one cache of the process.
    static Qcow2Tables& Process();
    // A number no other image of the process has: the key of an image's tables.
    static uint64_t NewImage();

    explicit Qcow2Tables(uint64_t budgetBytes) : budget_(budgetBytes) {}
    // The `entries` big-endian words at `offset` of `image`, read once while held;
    // null when they cannot be read. The least recently used tables go first.
    Table Get(uint64_t image, uint64_t offset, size_t entries, const Reader& read);
    uint64_t HeldBytes() const;

private:
    struct Key {
        uint64_t image, offset, entries;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return std::hash<uint64_t>()((k.image * 0x9E3779B97F4A7C15ull ^ k.offset) + k.entries); }
    };
    using Order = std::list<std::pair<Key, Table>>;

    uint64_t budget_;
    mutable std::mutex mutex_;
    Order order_;  // most recently used first
    std::unordered_map<Key, Order::iterator, KeyHash> where_;
    uint64_t held_ = 0;
};

}  // namespace corvanta
