#pragma once
// The guest file system harnesses: the input is a guest's disk (or partition), read
// as a raw disk through the disk reader, as the files command reads one.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "access/disk_reader.h"
#include "access/reader_drive.h"
#include "files/guest_copy.h"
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

// Lists folders and reads files as a person browsing would, entry by entry as the
// copy walks (no depth limit: the budget bounds the work, as loops must not).
inline void Walk(GuestFileSystem& fs, const GuestEntry& folder, int& budget) {
    std::vector<GuestEntry> entries;
    std::string error;
    if (!fs.ListEntries(folder, true, entries, error)) return;
    uint8_t buffer[4096];
    for (const GuestEntry& e : entries) {
        if (--budget <= 0) return;
        if (e.type == EntryType::kFolder) {
            Walk(fs, e, budget);
        } else if (e.type == EntryType::kFile) {
            if (auto file = fs.OpenEntry(e, "", error)) {
                file->ReadAt(0, buffer);
                if (file->Size() > sizeof buffer) file->ReadAt(file->Size() - 100, buffer);
                file->TakeProblems();
            }
            for (const std::string& s : e.streams)
                if (auto stream = fs.OpenEntry(e, s, error)) stream->ReadAt(0, buffer);
        }
    }
}

// Copies the whole file system into a private folder and checks that nothing was
// written beside it: a guest's names, streams and links must never lead out.
inline void CopyInside(GuestFileSystem& fs, const std::shared_ptr<Drive>& drive) {
    static const std::string box = [] {
        std::string pattern = (std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/fuzz-copy-XXXXXX");
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    const std::string to = box + "/to";
    std::filesystem::remove_all(to);
    std::filesystem::create_directory(to);
    GuestSource source;
    source.drive = drive;
    source.log = std::make_shared<ReadLog>();
    source.diskName = "fuzz";
    GuestCopyRequest request;
    request.path = "/";
    request.folder = to;
    request.deleted = true;
    CopyGuestFiles(fs, source, request);
    for (const auto& e : std::filesystem::directory_iterator(box))
        if (e.path().filename() != "to") {
            std::fprintf(stderr, "the copy wrote %s outside its target\n", e.path().c_str());
            std::abort();
        }
    std::filesystem::remove_all(to);
}

// Both, as the files and copy commands use a guest's file system.
inline void Exercise(GuestFileSystem& fs, const std::shared_ptr<Drive>& drive) {
    fs.Info();
    int budget = 200;
    Walk(fs, fs.Top(), budget);
    std::vector<GuestEntry> chain;
    std::string error;
    fs.Resolve("/a/b/c", true, chain, error);
    CopyInside(fs, drive);
}

}  // namespace corvanta::fuzz
