#pragma once
// md arrays among the drives: members grouped by their set uuid, each role given
// to its freshest member, and whether the array can be read, and why not.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/drive.h"
#include "storage/md_layout.h"
#include "storage/md_superblock.h"
#include "storage/records.h"

namespace corvanta {

struct MdMemberFacts {
    size_t drive = 0;  // its drive number
    std::string path;
    MdSuperblock superblock;
    int32_t role = -1;     // the role it fills, -1 none
    std::string leftOut;   // why it is not read: "spare", "faulty", "lags: events 10 of 12" …
};

struct MdArrayFacts {
    std::array<uint8_t, 16> uuid{};
    std::string name;
    MdGeometry geometry;
    uint64_t events = 0;  // the freshest member's
    std::vector<MdMemberFacts> members;
    uint32_t present = 0;                // roles filled
    std::vector<uint32_t> missingRoles;  // roles no member fills
    std::string problem;                 // why it cannot be read; empty when it can

    bool Readable() const { return problem.empty(); }
    // "RAID5, 3 of 3 members"
    std::string Summary() const;
    // "complete", "degraded: member 2 missing", or the problem.
    std::string State() const;
    const MdMemberFacts* Member(size_t drive) const;
};

// The arrays whose members are among `paths` (drive N is paths[N]).
std::vector<MdArrayFacts> FindMdArrays(const std::vector<std::string>& paths);
// The same, from each drive's superblock (none: no member).
std::vector<MdArrayFacts> GroupMdArrays(const std::vector<std::optional<MdSuperblock>>& superblocks,
                                        const std::vector<std::string>& paths);

// Opens drive N, or null with the reason.
using MdOpener = std::function<std::unique_ptr<Drive>(size_t, std::string*)>;

// The array as a drive, its members opened through `open`; null with the reason.
std::unique_ptr<Drive> AssembleMdArray(const MdArrayFacts& array, const MdOpener& open, std::string* error);

// The path an array takes in the drive map: "md:" and its uuid in hex.
std::string MdArrayPath(const std::array<uint8_t, 16>& uuid);
bool IsMdArrayPath(const std::string& path);

// Drive N's part in an md array among the current drives; empty when it has none.
// `driveName` names a drive by number ("Hard Drive 04").
std::optional<RaidFacts> MdFactsOfDrive(size_t drive, const std::function<std::string(size_t)>& driveName);
// Whether drive N is a member of an array that can be read: it is read as the array,
// not as itself.
bool ReadAsMdArray(size_t drive);

// Superblocks of image files and devices read once per path (a listing asks often);
// Forget… drops them (Refresh).
std::optional<MdSuperblock> CachedMdSuperblock(const std::string& path);
void ForgetMdSuperblocks();

}  // namespace corvanta
