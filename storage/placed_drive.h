#pragma once
// A volume's or file's bytes read as a drive of their own: through its image map on
// the drive that holds it, holes as zeros, a failed read reported as it failed.

#include <cstdint>
#include <memory>
#include <string>

#include "storage/drive.h"
#include "storage/image_map.h"

namespace corvanta {

class PlacedDrive : public Drive {
public:
    // `under` must outlive this drive.
    PlacedDrive(Drive* under, ImageMap map, uint64_t bytes, std::string name)
        : under_(under), map_(std::move(map)), bytes_(bytes), name_(std::move(name)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override {
        bytes = bytes_;
        return true;
    }
    bool Geometry(DiskGeometry& geometry) override {
        geometry = {};
        return false;
    }
    std::string Path() const override { return name_; }

private:
    Drive* under_;
    ImageMap map_;
    uint64_t bytes_;
    std::string name_;
};

}  // namespace corvanta
