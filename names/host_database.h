#pragma once
// The host's management database (state.db): an XML file of tables whose rows
// hold their fields as attributes. We read four tables: SR and VDI for names,
// VBD and VM for which VMs use a disk. No DTD, no entity expansion.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "storage/records.h"

namespace corvanta {

// Larger than any host's database; refused unread.
constexpr uint64_t kMaxHostDatabaseBytes = 256ull << 20;

struct HostDatabase {
    std::string problem;                                 // why it gives no names
    std::map<std::string, RepositoryNames> repositories;  // by SR uuid (lower case)
    std::map<std::string, DiskNames> disks;               // by VDI uuid (lower case), VMs joined
};

HostDatabase ParseHostDatabase(std::string_view xml);

}  // namespace corvanta
