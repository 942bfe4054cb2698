#pragma once
// The VHD saver's job: every line of its command line written out, each VHD once.

#include <functional>
#include <string>

#include "access/disk_address.h"
#include "export/sibling_arguments.h"

namespace corvanta {

struct VhdSaverOutcome {
    size_t filesWanted = 0;
    size_t filesWritten = 0;
    uint64_t unreadableCount = 0;
    std::string unreadableList;  // "123, 456 and 7 more"
    // What of each disk reads as zeros and why ("VHD002.img: 4102 sectors read as zeros:
    // virtual sectors 12282-16383: overwritten since …"), joined by "; ".
    std::string zeros;
    bool failed = false;         // an output could not be written completely
    // Written, but not all of it is the image's own data: a parent was missing, or
    // a block's bitmap could not be read.
    bool incomplete = false;
    int ExitStatus() const { return failed ? 1 : unreadableCount || incomplete ? 3 : 0; }
};

// The places a saver job's lines name: the addresses of its disks, read from the
// saver's own text.
std::vector<ImagePlace> PlacesOfJob(const VhdSaverJob& job);

// `say` receives each problem as one line; `progress` the bytes done of the total
// over all lines.
VhdSaverOutcome RunVhdSaverJob(const VhdSaverJob& job, const std::function<void(const std::string&)>& say,
                               const std::function<void(uint64_t done, uint64_t total)>& progress);

}  // namespace corvanta
