#pragma once
// One small interface over a drive: read bytes at an offset, tell its length.
// Files and block devices, memory buffers and a fault-injecting decorator implement it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "storage/disk_geometry.h"

namespace corvanta {

struct FolderEntry;

constexpr uint32_t kSectorSize = 512;
// Sector numbers from here on have byte offsets that reach 2^63: no drive is that
// large, and an offset beyond it would overflow a signed file offset.
constexpr uint64_t kSectorLimit = uint64_t(1) << 54;

struct ReadResult {
    size_t bytes = 0;  // bytes read, contiguous from the start of the request
    int error = 0;     // errno of the failure that stopped the read early, 0 otherwise
};

class Drive {
public:
    virtual ~Drive() = default;
    // Reads up to out.size() bytes at offset; stops early at the end of the drive
    // (error 0) or at a failing read (error set).
    virtual ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) = 0;
    // Length in bytes; false when it cannot be queried.
    virtual bool Length(uint64_t& bytes) = 0;
    // Geometry; false (and zeros) when the drive has none to report.
    virtual bool Geometry(DiskGeometry& geometry) = 0;
    virtual std::string Path() const = 0;
    // Where data may lie from `offset` on: the offset of the first byte at or after it
    // that is not in a known hole (a hole reads as zeros). A drive that knows no holes
    // (a block device, memory) answers `offset` itself.
    virtual uint64_t NextData(uint64_t offset) { return offset; }
    // The logical sector size the system reports for a block device (partition tables
    // count in it); 0 when the drive reports none (an image file, memory).
    virtual uint32_t LogicalSectorSize() { return 0; }
    // A folder of disk files read as a drive (folder_drive.h): its entries; else null.
    virtual const std::vector<FolderEntry>* FolderEntries() const { return nullptr; }
    // How many sectors from `sector` on are known to be unreadable without reading
    // them (a rescue map's holes); 0 when none are known.
    virtual uint64_t KnownUnreadable(uint64_t sector) { (void)sector; return 0; }
    // ReadAt, except that the sectors known to be unreadable are not read but zeroed
    // and their numbers added to `skipped`, the rest read in one go around them.
    virtual ReadResult ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) {
        (void)skipped;
        return ReadAt(offset, out);
    }
};

// A block device or an image file, opened read-only (O_RDONLY, never written).
class FileDrive : public Drive {
public:
    // Null with a readable reason in `error` when the path cannot be used as a drive.
    static std::unique_ptr<FileDrive> Open(const std::string& path, std::string* error);
    ~FileDrive() override;
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override;
    bool Geometry(DiskGeometry& geometry) override;
    std::string Path() const override { return path_; }
    // An image file's holes (SEEK_DATA/SEEK_HOLE); a block device knows none.
    uint64_t NextData(uint64_t offset) override;
    uint32_t LogicalSectorSize() override;

private:
    FileDrive(int fd, std::string path, bool blockDevice) : fd_(fd), path_(std::move(path)), blockDevice_(blockDevice) {}
    int fd_;
    std::string path_;
    bool blockDevice_;
    // The data run found last, [dataStart_, dataEnd_): most questions fall in it.
    uint64_t dataStart_ = 0, dataEnd_ = 0;
    // And the hole found last, [holeStart_, holeEnd_).
    uint64_t holeStart_ = 0, holeEnd_ = 0;
    bool holesUnknown_ = false;
};

// A drive held in memory, for tests and fuzzing. It may share its bytes with the test.
class MemoryDrive : public Drive {
public:
    explicit MemoryDrive(std::vector<uint8_t> bytes, std::string path = "memory")
        : bytes_(std::make_shared<std::vector<uint8_t>>(std::move(bytes))), path_(std::move(path)) {}
    explicit MemoryDrive(std::shared_ptr<const std::vector<uint8_t>> bytes, std::string path = "memory")
        : bytes_(std::move(bytes)), path_(std::move(path)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override { bytes = bytes_->size(); return true; }
    bool Geometry(DiskGeometry& geometry) override { geometry = {}; return false; }
    std::string Path() const override { return path_; }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::string path_;
};

// Wraps a drive and makes chosen sectors fail (EIO) or come back short.
class FaultyDrive : public Drive {
public:
    explicit FaultyDrive(std::unique_ptr<Drive> inner) : inner_(std::move(inner)) {}
    void FailSector(uint64_t lba) { failing_.insert(lba); }
    void ShortSector(uint64_t lba) { short_.insert(lba); }
    void FailLength() { lengthFails_ = true; }
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override;
    bool Geometry(DiskGeometry& geometry) override { return inner_->Geometry(geometry); }
    std::string Path() const override { return inner_->Path(); }
    uint32_t LogicalSectorSize() override { return inner_->LogicalSectorSize(); }
    const std::vector<FolderEntry>* FolderEntries() const override { return inner_->FolderEntries(); }
    uint64_t KnownUnreadable(uint64_t sector) override { return inner_->KnownUnreadable(sector); }
    ReadResult ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) override;
    // A failing sector inside a hole is no hole: it must still fail when read.
    uint64_t NextData(uint64_t offset) override;

private:
    std::unique_ptr<Drive> inner_;
    std::set<uint64_t> failing_;
    std::set<uint64_t> short_;
    bool lengthFails_ = false;
};

}  // namespace corvanta
