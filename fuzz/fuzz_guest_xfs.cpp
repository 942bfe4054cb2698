// A guest's file system as a hostile disk holds it, through the library that reads
// its kind (xfs), walked as the files command walks it.
#include "files/file_system_kinds.h"
#include "fuzz_guest.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::GuestInput input(data, size, uint64_t(1) << 30);
    std::string why;
    if (auto fs = OpenXfsFileSystem(input.drive, why)) {
        fuzz::Exercise(*fs, input.drive);
    }
    return 0;
}

// libfsxfs drops an error it made while reading a damaged inode as a volume opens: a
// few hundred bytes inside the library per open, nothing of ours to free. The full
// unwind lets the suppression see the library's frame behind its allocator.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfsxfs_inode_information_read_file_io_handle\nleak:libfsxfs_volume_open_file_io_handle\n";
}
