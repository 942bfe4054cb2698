#pragma once
// The sectors a process's reads ask for, drive by drive: what a rescue plan needs
// rescued is what the reads of a scan, an export or a copy actually ask for. A
// recorder set here sees every read of every drive opened after it, and whether each
// sector asked for could be read.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/drive.h"

namespace corvanta {

class ReadRecorder {
public:
    void Note(uint32_t drive, uint64_t firstSector, uint64_t sectors, bool failed);
    // The sectors asked for, merged: first and last of each run.
    std::vector<std::pair<uint64_t, uint64_t>> Asked(uint32_t drive) const;
    // Whether any read of the drive failed (asked for what could not be read yet).
    bool AnyFailed(uint32_t drive) const;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, std::vector<std::pair<uint64_t, uint64_t>>> asked_;
    std::map<uint32_t, bool> failed_;
};

// Drives opened from now on report to `recorder` (null: to none).
void SetReadRecorder(std::shared_ptr<ReadRecorder> recorder);
std::shared_ptr<ReadRecorder> CurrentReadRecorder();

// A drive whose reads are noted; what it reads is its inner drive's.
class RecordingDrive : public Drive {
public:
    RecordingDrive(std::unique_ptr<Drive> inner, uint32_t number, std::shared_ptr<ReadRecorder> recorder)
        : inner_(std::move(inner)), number_(number), recorder_(std::move(recorder)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    ReadResult ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) override;
    bool Length(uint64_t& bytes) override { return inner_->Length(bytes); }
    bool Geometry(DiskGeometry& geometry) override { return inner_->Geometry(geometry); }
    std::string Path() const override { return inner_->Path(); }
    uint32_t LogicalSectorSize() override { return inner_->LogicalSectorSize(); }
    const std::vector<FolderEntry>* FolderEntries() const override { return inner_->FolderEntries(); }
    uint64_t NextData(uint64_t offset) override { return inner_->NextData(offset); }
    uint64_t KnownUnreadable(uint64_t sector) override { return inner_->KnownUnreadable(sector); }

private:
    std::unique_ptr<Drive> inner_;
    uint32_t number_;
    std::shared_ptr<ReadRecorder> recorder_;
};

}  // namespace corvanta
