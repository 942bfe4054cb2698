#pragma once
// Sectors of a VHD's virtual disk (through its chain) read as a drive, from a first
// sector for a count: the LVM reader finds a guest's volume group in a partition
// through it, as it finds a repository's on a drive.

#include "storage/drive.h"
#include "vhd/vhd_image.h"

namespace corvanta {

class ChainDrive : public Drive {
public:
    // `chain` must outlive the drive.
    ChainDrive(Drive* drive, const VhdChain& chain, uint64_t firstSector, uint64_t sectors)
        : drive_(drive), chain_(chain), first_(firstSector), sectors_(sectors) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override {
        bytes = sectors_ * 512;
        return true;
    }
    bool Geometry(DiskGeometry& geometry) override {
        geometry = {};
        return false;
    }
    std::string Path() const override { return drive_->Path(); }

private:
    Drive* drive_;
    const VhdChain& chain_;
    uint64_t first_, sectors_;
};

}  // namespace corvanta
