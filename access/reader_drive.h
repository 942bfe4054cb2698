#pragma once
// A disk read in place as a drive: the partition tables, the LVM reader and the file
// systems read a guest's disk through the storage's drive interface, unchanged. What
// cannot be read comes back as zeros (a file system library gives up a whole read on
// one failed sector) and is recorded by the disk's own sector numbers, so that a file
// touching it can be named.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/disk_reader.h"
#include "storage/drive.h"
#include "storage/image_map.h"
#include "storage/placed_drive.h"

namespace corvanta {

// The disk's sectors that could not be read (or a missing parent left as zeros), as
// many as were met; the first of them kept.
class ReadLog {
public:
    void Note(uint64_t diskSector);
    uint64_t Count() const;
    // The first sectors noted from `since` (a Count() taken before) on.
    std::vector<uint64_t> SectorsSince(uint64_t since) const;
    static constexpr size_t kKept = 4096;

private:
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    std::vector<uint64_t> sectors_;
};

class ReaderDrive : public Drive {
public:
    // `reader` reads with zeros for what cannot be read; `name` is the drive's path
    // for messages ("VHD 001 of drive 0"); `diskOffset` the reader's first byte
    // within its disk (a partition's start), so that sectors are the disk's.
    ReaderDrive(std::shared_ptr<const DiskReader> reader, std::string name, uint64_t diskOffset = 0,
                std::shared_ptr<ReadLog> log = nullptr);
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override {
        bytes = reader_->Size();
        return true;
    }
    bool Geometry(DiskGeometry& geometry) override {
        geometry = {};
        return false;
    }
    std::string Path() const override { return name_; }
    uint64_t NextData(uint64_t offset) override;
    const std::shared_ptr<ReadLog>& log() const { return log_; }

private:
    std::shared_ptr<const DiskReader> reader_;
    std::string name_;
    uint64_t diskOffset_;
    std::shared_ptr<ReadLog> log_;
};

// A part of another drive through an image map (a guest's logical volume on its
// physical volume): what no run maps reads as zeros.
class MappedDrive : public PlacedDrive {
public:
    MappedDrive(std::shared_ptr<Drive> under, ImageMap map, uint64_t bytes, std::string name)
        : PlacedDrive(under.get(), std::move(map), bytes, std::move(name)), under_(std::move(under)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;

private:
    std::shared_ptr<Drive> under_;  // kept alive for the placed reads
};

}  // namespace corvanta
