#pragma once
// The guest file system harnesses: the input is a guest's disk (or partition), read
// as a raw disk through the disk reader, as the files command reads one.

#include <memory>
#include <vector>

#include "access/disk_reader.h"
#include "access/reader_drive.h"
#include "files/guest_file_system.h"
#include "fuzz_common.h"

namespace corvanta::fuzz {

// The input followed by zeros up to a given size: a file system's head on a drive as
// large as the file system says it is (XFS needs at least 16 MiB per group).
class ZeroTailDrive : public Drive {
public:
    ZeroTailDrive(const uint8_t* data, size_t size, uint64_t bytes) : data_(data, data + size), bytes_(bytes) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override {
        std::fill(out.begin(), out.end(), uint8_t(0));
        if (offset >= bytes_) return {0, 0};
        const size_t n = size_t(std::min<uint64_t>(out.size(), bytes_ - offset));
        if (offset < data_.size())
            std::copy_n(data_.begin() + long(offset), std::min<uint64_t>(n, data_.size() - offset), out.begin());
        return {n, 0};
    }
    bool Length(uint64_t& bytes) override { bytes = bytes_; return true; }
    bool Geometry(DiskGeometry& geometry) override { geometry = {}; return false; }
    std::string Path() const override { return "memory"; }

private:
    std::vector<uint8_t> data_;
    uint64_t bytes_;
};

struct GuestInput {
    std::shared_ptr<Drive> memory;
    std::shared_ptr<ReaderDrive> drive;
    GuestInput(const uint8_t* data, size_t size, uint64_t bytes = 0) {
        QuietOnce();
        bytes = std::max<uint64_t>(bytes, size);
        memory = std::make_shared<ZeroTailDrive>(data, size, bytes);
        VhdChain chain;
        chain.images.push_back(MakeRawLocation(ImageMap::Contiguous(0), bytes));
        drive = std::make_shared<ReaderDrive>(std::make_shared<DiskReader>(memory.get(), chain, std::nullopt, true), "fuzz");
    }
};

// Lists folders and reads files a little way down, as a person browsing would.
inline void Walk(GuestFileSystem& fs, const std::string& path, int depth, int& budget) {
    std::vector<GuestEntry> entries;
    std::string error;
    fs.Info();
    if (!fs.List(path, true, entries, error)) return;
    uint8_t buffer[4096];
    for (const GuestEntry& e : entries) {
        if (--budget <= 0) return;
        if (e.name.empty() || e.name.find('/') != std::string::npos || e.name == "." || e.name == "..") continue;
        const std::string child = (path == "/" ? "/" : path + "/") + e.name;
        GuestEntry stat;
        fs.Stat(child, true, stat, error);
        if (e.type == EntryType::kFolder && depth < 3) {
            Walk(fs, child, depth + 1, budget);
        } else if (e.type == EntryType::kFile) {
            if (auto file = fs.Open(child, "", true, error)) {
                file->ReadAt(0, buffer);
                if (file->Size() > sizeof buffer) file->ReadAt(file->Size() - 100, buffer);
            }
            for (const std::string& s : e.streams)
                if (auto stream = fs.Open(child, s, true, error)) stream->ReadAt(0, buffer);
        }
    }
}

}  // namespace corvanta::fuzz
