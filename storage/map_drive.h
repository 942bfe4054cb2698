#pragma once
// A drive read through its rescue map: a sector the map does not mark rescued
// fails as a bad sector does, whatever the image holds there (zeros, or ddrescue's
// fill pattern), so every reader takes its unreadable path.

#include <memory>

#include "storage/drive.h"
#include "storage/rescue_map.h"

namespace corvanta {

class MapDrive : public Drive {
public:
    MapDrive(std::unique_ptr<Drive> inner, std::shared_ptr<const RescueMap> map)
        : inner_(std::move(inner)), map_(std::move(map)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override { return inner_->Length(bytes); }
    bool Geometry(DiskGeometry& geometry) override { return inner_->Geometry(geometry); }
    std::string Path() const override { return inner_->Path(); }
    uint32_t LogicalSectorSize() override { return inner_->LogicalSectorSize(); }
    const std::vector<FolderEntry>* FolderEntries() const override { return inner_->FolderEntries(); }
    // An unrescued sector inside a hole of the image is no hole: it must still fail.
    uint64_t NextData(uint64_t offset) override;
    uint64_t KnownUnreadable(uint64_t sector) override;
    ReadResult ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) override;
    const RescueMap& Map() const { return *map_; }

private:
    std::unique_ptr<Drive> inner_;
    std::shared_ptr<const RescueMap> map_;
};

}  // namespace corvanta
