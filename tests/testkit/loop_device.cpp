/*
 * Guards that attach a loop device or mount a file system by running the system's tools, and undo
 * it when they go out of scope. A failure does not throw: it leaves the guard not ok, with the
 * reason in why().
 */
#include "testkit/loop_device.h"

#include "testkit/tools.h"

namespace corvanta::testkit {

ScopedLoopDevice::ScopedLoopDevice(const std::string& file, uint64_t offset, uint64_t sizeLimit, uint32_t sectorSize) {
    std::vector<std::string> argv = {"losetup", "-f", "--show", "-o", std::to_string(offset)};
    if (sizeLimit) argv.insert(argv.end(), {"--sizelimit", std::to_string(sizeLimit)});
    if (sectorSize) argv.insert(argv.end(), {"--sector-size", std::to_string(sectorSize)});
    argv.push_back(file);
    CommandResult r = RunCommand(argv);
    if (r.status != 0 || r.out.empty()) {
        why_ = "no loop device here (root and loop devices needed): " + r.err;
        return;
    }
    // losetup prints the device's path and a newline, which must not become part of the name
    // handed to later commands.
    device_ = r.out.substr(0, r.out.find('\n'));
}

ScopedLoopDevice::~ScopedLoopDevice() {
    if (!device_.empty()) RunCommand({"losetup", "-d", device_});
}

ScopedMount::ScopedMount(const std::string& source, const std::string& folder, const std::string& options)
    : folder_(folder) {
    CommandResult r = RunCommand({"mount", "-o", options, source, folder});
    ok_ = r.status == 0;
    if (!ok_) why_ = "cannot mount here (root and loop devices needed): " + r.err;
}

ScopedMount::~ScopedMount() {
    if (ok_) RunCommand({"umount", folder_});
}

}  // namespace corvanta::testkit
