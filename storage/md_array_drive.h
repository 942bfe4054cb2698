#pragma once
// An md array read as one drive, in user space: each read goes to the member that
// holds it; what a missing member held, or a sector a member cannot read, is rebuilt
// from the others where the level keeps enough (a mirror's copy, RAID5's parity,
// RAID6's P and Q), else it fails as an unreadable sector does.

#include <memory>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/md_layout.h"

namespace corvanta {

struct MdMemberDrive {
    std::unique_ptr<Drive> drive;  // null: missing or left out
    uint64_t dataOffset = 0;       // sector of the member where the array's data begins
    uint64_t events = 0;           // its event count: a mirror reads the freshest first
};

// A member read without the sectors its bad-block log names: they fail as unreadable
// sectors do, so the array reads them from the other members, as md does.
class MdBadBlocksDrive : public Drive {
public:
    MdBadBlocksDrive(std::unique_ptr<Drive> inner, std::vector<std::pair<uint64_t, uint64_t>> bad)
        : inner_(std::move(inner)), bad_(std::move(bad)) {}
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override { return inner_->Length(bytes); }
    bool Geometry(DiskGeometry& geometry) override { return inner_->Geometry(geometry); }
    std::string Path() const override { return inner_->Path(); }

private:
    std::unique_ptr<Drive> inner_;
    std::vector<std::pair<uint64_t, uint64_t>> bad_;  // first sector, count
};

class MdArrayDrive : public Drive {
public:
    // `members` by role, geometry.disks of them. The geometry must be known.
    MdArrayDrive(MdGeometry geometry, std::vector<MdMemberDrive> members, std::string path);
    ReadResult ReadAt(uint64_t offset, std::span<uint8_t> out) override;
    bool Length(uint64_t& bytes) override {
        bytes = sectors_ * kSectorSize;
        return true;
    }
    bool Geometry(DiskGeometry& geometry) override {
        geometry = {};
        return false;
    }
    std::string Path() const override { return path_; }
    // A mirror's holes are its member's; a striped array's are not followed.
    uint64_t NextData(uint64_t offset) override;

private:
    // Reads `count` sectors of role `device` from member sector `at`; false on a
    // missing member or a short read.
    bool ReadMember(uint32_t device, uint64_t at, uint64_t count, uint8_t* out);
    // Array sectors from `sector` on, at most `count`, all within one chunk's run.
    bool ReadStriped(const MdPlace& place, uint64_t count, uint8_t* out);
    bool ReadCopies(uint64_t sector, uint64_t count, uint8_t* out, uint64_t& done);
    // Rebuilds `count` sectors of `target` in a parity stripe from the other members;
    // a read that fails part-way is retried a sector at a time.
    bool Rebuild(const MdPlace& place, uint32_t target, uint64_t count, uint8_t* out);
    bool RebuildOnce(const MdPlace& place, uint32_t target, uint64_t count, uint8_t* out);

    MdGeometry geometry_;
    std::vector<MdMemberDrive> members_;
    std::vector<uint32_t> mirrorOrder_;  // RAID1: the members by events, freshest first
    std::string path_;
    uint64_t sectors_ = 0;
};

}  // namespace corvanta
