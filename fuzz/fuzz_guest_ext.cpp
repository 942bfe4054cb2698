// A guest's file system as a hostile disk holds it, through the library that reads
// its kind (ext), walked as the files command walks it.
#include "files/file_system_kinds.h"
#include "fuzz_guest.h"

using namespace corvanta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::GuestInput input(data, size);
    std::string why;
    if (auto fs = OpenExtFileSystem(input.drive, why)) {
        fuzz::Exercise(*fs, input.drive);
    }
    return 0;
}
