#pragma once
// A drive that hands everything to another one: tests derive from it to slow reads
// down or act on them, overriding ReadAt alone.

#include <memory>

#include "storage/drive.h"

namespace corvanta::testkit {

class ForwardingDrive : public Drive {
public:
    explicit ForwardingDrive(std::unique_ptr<Drive> inner) : inner_(std::move(inner)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override { return inner_->ReadAt(offset, out); }
    bool Length(uint64_t& b) override { return inner_->Length(b); }
    bool Geometry(DiskGeometry& g) override { return inner_->Geometry(g); }
    std::string Path() const override { return inner_->Path(); }
    uint64_t NextData(uint64_t offset) override { return inner_->NextData(offset); }
    uint32_t LogicalSectorSize() override { return inner_->LogicalSectorSize(); }
    const std::vector<FolderEntry>* FolderEntries() const override { return inner_->FolderEntries(); }

private:
    std::unique_ptr<Drive> inner_;
};

}  // namespace corvanta::testkit
