#pragma once
// The host's management database (state.db): an XML file of tables whose rows
// hold their fields as attributes. We read four tables: SR and VDI for names,
// VBD and VM for which VMs use a disk. Read as a stream (expat), keeping only the
// fields of those rows, so memory stays bounded whatever the file holds. No DTD,
// no entity expansion.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace corvanta {

// Larger than any host's database; refused unread.
constexpr uint64_t kMaxHostDatabaseBytes = 256ull << 20;
// Rows kept per table: far more than a host has, and a bound on memory.
constexpr size_t kMaxHostDatabaseRows = 262144;

struct HostDatabase {
    std::string problem;                                 // why it gives no names
    std::vector<std::string> notes;                      // what of it was left unread
    std::map<std::string, RepositoryNames> repositories;  // by SR uuid (lower case)
    std::map<std::string, DiskNames> disks;               // by VDI uuid (lower case), VMs joined
};

// Reads the file piece by piece as it comes.
class HostDatabaseReader {
public:
    HostDatabaseReader();
    ~HostDatabaseReader();
    HostDatabaseReader(const HostDatabaseReader&) = delete;
    HostDatabaseReader& operator=(const HostDatabaseReader&) = delete;
    // False once the text is known to give no names (the reason is Finish's problem).
    bool Feed(std::string_view piece);
    // The database, after the last piece.
    HostDatabase Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

HostDatabase ParseHostDatabase(std::string_view xml);

}  // namespace corvanta
