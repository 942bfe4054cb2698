#pragma once
// A QCOW2 image's virtual disk read as a drive: each cluster through the L1 and L2
// tables, from the image, decompressed, as zeros, or from the backing image (itself
// a drive: a raw volume or another QCOW2 disk). Reads past the backing image's end
// are zeros, as qemu reads them. A table or cluster that cannot be read, or that
// points outside the image, fails as an unreadable sector does (EIO).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "disks/qcow2_clusters.h"
#include "disks/qcow2_header.h"
#include "storage/drive.h"

namespace corvanta {

class Qcow2Drive : public Drive {
public:
    // `image` holds the QCOW2 file's bytes (a volume or file read as a drive) and
    // `backing` the backing image's virtual disk, or null. Null with `problem` when the
    // header or the L1 table cannot be read, or the image is one not read here.
    // With `backingMissing`, the image names a backing image that is not there: what
    // it would give reads as unreadable sectors, never as zeros.
    static std::unique_ptr<Qcow2Drive> Open(std::shared_ptr<Drive> image, std::shared_ptr<Drive> backing,
                                            std::string name, std::string& problem, bool backingMissing = false);
    // The same with the image's header already read (ReadQcow2Header).
    static std::unique_ptr<Qcow2Drive> Open(std::shared_ptr<Drive> image, Qcow2Header header,
                                            std::shared_ptr<Drive> backing, std::string name, std::string& problem,
                                            bool backingMissing = false);

    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override {
        bytes = header_.virtualSize;
        return true;
    }
    bool Geometry(DiskGeometry& geometry) override {
        geometry = {};
        return false;
    }
    std::string Path() const override { return name_; }
    // Clusters that read as zeros (zero clusters, and unallocated ones over a
    // backing image's holes or none) are holes.
    uint64_t NextData(uint64_t offset) override;
    // The same within `budget` steps, shared with the backing chain's own search,
    // so that the cost of a look ahead does not multiply with the chain's depth.
    uint64_t NextDataWithin(uint64_t offset, int& budget);

    const Qcow2Header& Header() const { return header_; }

private:
    Qcow2Drive(std::shared_ptr<Drive> image, std::shared_ptr<Drive> backing, std::string name, Qcow2Header header,
               uint64_t imageBytes);

    // The L1 entry `index` (0 past the table); false when its piece cannot be read.
    bool L1Entry(uint64_t index, uint64_t& entry);
    // What the (sub)cluster holding virtual byte `offset` reads from, and how many
    // bytes from `offset` on read the same way (contiguous in the image, for data).
    // False when its L2 table cannot be read.
    bool Locate(uint64_t offset, Qcow2Piece& piece, uint64_t& run);
    // The L2 table at image offset `at` (entries as stored, two words per entry with
    // extended L2); null when it cannot be read or lies outside the image.
    std::shared_ptr<const std::vector<uint64_t>> Table(uint64_t at);
    // The image's words at `at`, through the process's table cache.
    std::shared_ptr<const std::vector<uint64_t>> Words(uint64_t at, size_t entries);
    ReadResult ReadCompressed(const Qcow2Piece& piece, uint64_t within, std::span<uint8_t> out);
    ReadResult ReadBacking(uint64_t offset, std::span<uint8_t> out);

    std::shared_ptr<Drive> image_, backing_;
    std::string name_;
    Qcow2Header header_;
    uint64_t imageId_;  // the key of its tables in the process's cache
    uint64_t imageBytes_ = 0;
    uint64_t backingBytes_ = 0;
    bool backingMissing_ = false;

    std::mutex mutex_;  // the cluster decompressed last
    uint64_t inflatedAt_ = UINT64_MAX;
    std::vector<uint8_t> inflated_;
};

}  // namespace corvanta
