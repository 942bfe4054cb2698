// The host's management database as a hostile disk holds it. An input whose first
// byte is even is the database's text; odd, the rest is a partition searched for
// state.db through the read-only ext I/O manager (namei, the file's blocks).
#include "fuzz_common.h"
#include "names/host_database.h"
#include "names/host_database_search.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietOnce();
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        ParseHostDatabase(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
        return 0;
    }
    MemoryDrive drive(std::vector<uint8_t>(data + 1, data + size));
    if (size - 1 < 512) return 0;
    FindHostDatabase({{&drive, 0, (size - 1) / 512 - 1, "fuzz"}});
    return 0;
}
