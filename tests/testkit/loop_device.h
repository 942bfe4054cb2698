#pragma once
// A loop device over an image file, for tests of block-device targets and of
// file systems mounted from a source. Needs root; without loop devices a test
// says so and is skipped (the rest of the suite runs anywhere).

#include <cstdint>
#include <string>

namespace corvanta::testkit {

class ScopedLoopDevice {
public:
    // `sizeLimit` 0: to the file's end; `sectorSize` 0: the system's default.
    explicit ScopedLoopDevice(const std::string& file, uint64_t offset = 0, uint64_t sizeLimit = 0,
                              uint32_t sectorSize = 0);
    ~ScopedLoopDevice();
    ScopedLoopDevice(const ScopedLoopDevice&) = delete;
    ScopedLoopDevice& operator=(const ScopedLoopDevice&) = delete;
    bool ok() const { return !device_.empty(); }
    const std::string& device() const { return device_; }
    const std::string& why() const { return why_; }

private:
    std::string device_;
    std::string why_;
};

// A file system image mounted read-write at a folder (mount -o loop), for as long
// as the guard lives.
class ScopedMount {
public:
    ScopedMount(const std::string& source, const std::string& folder, const std::string& options);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    std::string folder_;
    bool ok_ = false;
    std::string why_;
};

}  // namespace corvanta::testkit
