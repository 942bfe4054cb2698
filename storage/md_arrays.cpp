/*
 * Turns the md superblocks found on a set of drives into arrays that can be judged, described and
 * opened. Superblocks come through a cache kept per path, are grouped by set uuid, and each group
 * is assessed to give a member either a role or a reason for being left out. The assessment also
 * sets the array's problem text, and an empty one means it can be read: assembly, the state text
 * and the drive facts all depend on it, so grouping and assessing come first. Only the cache
 * outlives a call; array facts are worked out again for each query.
 */
#include "storage/md_arrays.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "storage/drive_list.h"
#include "storage/md_array_drive.h"

namespace corvanta {

namespace {
// Held only around lookups and stores in the map, not while a drive is being read, so a slow
// device does not block other lookups.
std::mutex cacheMutex;
// An entry holding nullopt means the path was looked at and gave no superblock, which differs from
// a path with no entry.
std::map<std::string, std::optional<MdSuperblock>>& Cache() {
    static std::map<std::string, std::optional<MdSuperblock>> cache;
    return cache;
}

std::string RoleList(const std::vector<uint32_t>& roles) {
    std::string text;
    for (uint32_t r : roles) text += (text.empty() ? "" : ", ") + std::to_string(r);
    return text;
}

// Whether some chunk of a near-layout RAID10 has lost every copy.
bool Raid10ChunkLost(const MdGeometry& g, const std::vector<bool>& have) {
    // Called only once MdGeometryProblem has accepted the geometry, so neither the copy count nor
    // the modulus below is zero.
    const uint32_t k = g.layout & 0xff;
    // Chunk c starts at member c*k mod disks, a pattern that repeats within `disks` chunks, so
    // these stand for the whole array. With 4 members and k = 2, chunks 0 and 2 lie on members 0
    // and 1, chunks 1 and 3 on 2 and 3: losing 0 and 2 is survivable, losing 0 and 1 is not.
    for (uint32_t c = 0; c < g.disks; ++c) {
        bool any = false;
        for (uint32_t j = 0; j < k && !any; ++j) any = have[(uint64_t(c) * k + j) % g.disks];
        if (!any) return true;
    }
    return false;
}

// Needs at least one member, since the freshest is dereferenced without a check; GroupMdArrays
// creates an array only together with its first member. The earlier results are cleared first.
void Assess(MdArrayFacts& array) {
    array.present = 0;
    array.missingRoles.clear();
    array.problem.clear();
    const MdMemberFacts* freshest = nullptr;
    for (const MdMemberFacts& m : array.members)
        if (!freshest || m.superblock.events > freshest->superblock.events) freshest = &m;
    const MdSuperblock& top = freshest->superblock;
    array.name = top.setName;
    array.events = top.events;
    array.geometry = {top.level, top.layout, top.raidDisks, top.chunkSectors, top.size};
    MdGeometry& g = array.geometry;
    // Capped so that an absurd member count in a superblock cannot force a huge allocation;
    // MdGeometryProblem refuses such a count further down.
    std::vector<bool> have(std::min<uint32_t>(g.disks, kMdMaxDevices), false);
    uint64_t smallest = UINT64_MAX, largestChunks = 0, smallestChunks = UINT64_MAX;
    for (MdMemberFacts& m : array.members) {
        m.role = -1;
        m.leftOut.clear();
        const MdSuperblock& sb = m.superblock;
        // The freshest member's role table decides, because a member that dropped out earlier may
        // still record itself as active. Its own record counts only when that table has no entry
        // for its device number. In the checks that follow, the first that applies gives the
        // reason: with the freshest at 12 events, a member at 11 stays and one at 10 is left out.
        const uint16_t role = sb.devNumber < top.roles.size() ? top.roles[sb.devNumber] : sb.OwnRole();
        // md itself takes a member one event behind (the last superblock update may
        // not have reached every member at a shutdown); further behind, its data is old.
        if (!sb.problem.empty())
            m.leftOut = sb.problem;
        else if (sb.events + 1 < top.events)
            m.leftOut = "lags behind the others (events " + std::to_string(sb.events) + " of " + std::to_string(top.events) +
                        "): its data is older";
        else if (role == kMdRoleFaulty)
            m.leftOut = "marked faulty by the array";
        else if (role == kMdRoleSpare || role >= have.size())
            m.leftOut = "a spare";
        else if (sb.featureMap & kMdFeatureRecoveryOffset)
            m.leftOut = "was being rebuilt (to sector " + std::to_string(sb.recoveryOffset) + ")";
        else if (have[role])
            m.leftOut = "a second member for role " + std::to_string(role);
        // A member left out must not fill a role or influence the sizes below.
        if (!m.leftOut.empty()) continue;
        m.role = role;
        have[role] = true;
        smallest = std::min(smallest, sb.dataSize);
        // A mirror may have no chunk size, and the division needs one. Whole chunks are compared,
        // so a difference smaller than a chunk is harmless: with 1024-sector chunks, members of
        // 10000 and 10200 sectors both hold 9.
        if (g.chunkSectors) {
            largestChunks = std::max(largestChunks, sb.dataSize / g.chunkSectors);
            smallestChunks = std::min(smallestChunks, sb.dataSize / g.chunkSectors);
        }
    }
    // RAID0, or a superblock that gives no size, takes the smallest accepted member's data size,
    // or 0 when no member was accepted.
    if (g.memberSectors == 0 || g.level == 0) g.memberSectors = smallest == UINT64_MAX ? 0 : smallest;
    // Keeps the layout within the smallest accepted member. With none accepted, `smallest` is
    // still UINT64_MAX and changes nothing.
    g.memberSectors = std::min(g.memberSectors, smallest);
    for (uint32_t r = 0; r < have.size(); ++r)
        if (have[r]) ++array.present;
        else array.missingRoles.push_back(r);
    // The geometry is checked first because the redundancy tests at the end divide by and subtract
    // from its fields. The first problem found is the one reported.
    if (std::string why = MdGeometryProblem(g); !why.empty()) {
        array.problem = why;
    } else if (g.level != 1 && g.memberSectors < g.chunkSectors && array.present > 0) {
        array.problem = "the chunk size (" + std::to_string(g.chunkSectors) + " sectors) is larger than its members' data (" +
                        std::to_string(g.memberSectors) + " sectors): it holds no whole chunk";
    } else if (top.featureMap & kMdFeatureReshape) {
        array.problem = "a reshape was under way (at array sector " + std::to_string(top.reshapePosition) +
                        "): its members hold two layouts";
    } else if (g.level == 0 && largestChunks != smallestChunks && array.missingRoles.empty()) {
        // Sizes are compared only when no role is missing; a RAID0 short of a member falls through
        // to the redundancy test, which allows it none.
        array.problem = "its members differ in size: a RAID0 of several zones is not read";
    } else if (array.present == 0) {
        array.problem = "no member can be read";
    } else {
        // For RAID10 MdRedundancy gives only the loss that is survivable in every case, so
        // counting missing members would refuse arrays that still have a copy of each chunk.
        const bool lost = g.level == 10 ? Raid10ChunkLost(g, have) : array.missingRoles.size() > MdRedundancy(g);
        if (lost)
            array.problem = "too few members to read it (" + std::to_string(array.present) + " of " +
                            std::to_string(g.disks) + "; missing: member " + RoleList(array.missingRoles) + ")";
    }
}
}  // namespace

std::string MdArrayFacts::Summary() const {
    return MdLevelText(geometry.level) + ", " + std::to_string(present) + " of " + std::to_string(geometry.disks) +
           (geometry.disks == 1 ? " member" : " members");
}

std::string MdArrayFacts::State() const {
    if (!problem.empty()) return "cannot be read: " + problem;
    if (missingRoles.empty()) return "complete";
    // A RAID0 does not get here, as one missing member is already a problem for it; what is left
    // has either copies or parity.
    return "degraded: member " + RoleList(missingRoles) + " missing, read through " +
           (geometry.level == 1 || geometry.level == 10 ? "the other copies" : "parity");
}

// Also finds members that were left out, so callers look at the role. The pointer leads into
// `members` and lasts only while that vector is unchanged.
const MdMemberFacts* MdArrayFacts::Member(size_t drive) const {
    for (const MdMemberFacts& m : members)
        if (m.drive == drive) return &m;
    return nullptr;
}

// The drive is read between two separate locks, so two threads may both read a new path; the later
// store simply replaces the earlier. A path that could not be opened is remembered as having no
// superblock until ForgetMdSuperblocks is called.
std::optional<MdSuperblock> CachedMdSuperblock(const std::string& path) {
    {
        std::lock_guard lock(cacheMutex);
        auto it = Cache().find(path);
        if (it != Cache().end()) return it->second;
    }
    std::optional<MdSuperblock> sb;
    struct stat st {};
    // An assembled array's path names no file, and a directory cannot hold a superblock, so both
    // are stored as empty without being opened.
    if (!IsMdArrayPath(path) && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        if (auto drive = FileDrive::Open(path, nullptr)) sb = FindMdSuperblock(*drive);
    std::lock_guard lock(cacheMutex);
    Cache()[path] = sb;
    return sb;
}

void ForgetMdSuperblocks() {
    std::lock_guard lock(cacheMutex);
    Cache().clear();
}

std::vector<MdArrayFacts> FindMdArrays(const std::vector<std::string>& paths) {
    std::vector<std::optional<MdSuperblock>> superblocks;
    // Drives without a superblock still get an entry, which keeps index N equal to drive number N.
    for (const std::string& path : paths) superblocks.push_back(CachedMdSuperblock(path));
    return GroupMdArrays(superblocks, paths);
}

std::vector<MdArrayFacts> GroupMdArrays(const std::vector<std::optional<MdSuperblock>>& superblocks,
                                        const std::vector<std::string>& paths) {
    std::vector<MdArrayFacts> arrays;
    for (size_t i = 0; i < superblocks.size() && i < paths.size(); ++i) {
        const auto& sb = superblocks[i];
        if (!sb) continue;
        auto at = std::find_if(arrays.begin(), arrays.end(), [&](const MdArrayFacts& a) { return a.uuid == sb->setUuid; });
        if (at == arrays.end()) {
            arrays.emplace_back().uuid = sb->setUuid;
            // Adding an element may move the vector's storage, so the old iterator cannot be used.
            at = arrays.end() - 1;
        }
        // The role stays -1 and the reason empty until Assess fills them in.
        at->members.push_back({i, paths[i], *sb, -1, {}});
    }
    // Done after the whole grouping, since the freshest member is known only when all have been
    // collected.
    for (MdArrayFacts& a : arrays) Assess(a);
    return arrays;
}

std::unique_ptr<Drive> AssembleMdArray(const MdArrayFacts& array, const MdOpener& open, std::string* error) {
    if (!array.Readable()) {
        if (error) *error = "the md array " + array.name + " cannot be read: " + array.problem;
        return nullptr;
    }
    // One slot per role; a role nobody fills keeps a null drive, which the array drive treats as
    // missing.
    std::vector<MdMemberDrive> members(array.geometry.disks);
    for (const MdMemberFacts& m : array.members) {
        if (m.role < 0) continue;
        std::string why;
        auto drive = open(m.drive, &why);
        // A member listed but not opened now is no longer what was listed: the array
        // is not read without it behind the person's back.
        if (!drive) {
            if (error) *error = "the md array " + array.name + " cannot be read: its member " + std::to_string(m.role) + " (" + m.path + ") cannot be opened: " + why;
            return nullptr;
        }
        // Sectors in the member's bad-block log then fail on reading, so their contents are sought
        // on the other members.
        if (!m.superblock.badBlocks.empty())
            drive = std::make_unique<MdBadBlocksDrive>(std::move(drive), m.superblock.badBlocks);
        // Assess gives out only roles below the geometry's member count, so the index is in range.
        members[size_t(m.role)] = {std::move(drive), m.superblock.dataOffset, m.superblock.events};
    }
    return std::make_unique<MdArrayDrive>(array.geometry, std::move(members), MdArrayPath(array.uuid));
}

namespace {
// Minor version 2 at sector 8 gives "1.2 (sector 8)".
std::string SuperblockText(const MdSuperblock& sb) {
    return "1." + std::to_string(sb.minor) + " (sector " + std::to_string(sb.superOffset) + ")";
}

// Fills what an array and its members have in common; MdFactsOfDrive adds the rest and, for a
// member, replaces the event count with the member's own.
RaidFacts ArrayFacts(const MdArrayFacts& array) {
    RaidFacts facts;
    facts.summary = array.Summary();
    facts.name = array.name;
    facts.uuid = MdUuidText(array.uuid);
    facts.layout = MdLayoutText(array.geometry);
    facts.chunkSectors = array.geometry.level == 1 ? 0 : array.geometry.chunkSectors;
    facts.state = array.State();
    facts.events = array.events;
    return facts;
}
}  // namespace

std::optional<RaidFacts> MdFactsOfDrive(size_t drive, const std::function<std::string(size_t)>& driveName) {
    const std::vector<std::string> paths = CurrentDrivePaths();
    if (drive >= paths.size()) return std::nullopt;
    for (const MdArrayFacts& array : FindMdArrays(paths)) {
        const std::string arrayPath = MdArrayPath(array.uuid);
        const auto at = std::find(paths.begin(), paths.end(), arrayPath);
        // Equals paths.size() when the array is not among the drives, so it is used only after
        // `at` has been checked.
        const size_t arrayDrive = size_t(at - paths.begin());
        if (paths[drive] == arrayPath) {
            RaidFacts facts = ArrayFacts(array);
            facts.isArray = true;
            // An array with a refused geometry is described too, so its member count may be
            // anything and the loop needs its own limit.
            for (uint32_t r = 0; r < array.geometry.disks && r < kMdMaxDevices; ++r) {
                const MdMemberFacts* filled = nullptr;
                for (const MdMemberFacts& m : array.members)
                    if (m.role == int32_t(r)) filled = &m;
                facts.members.push_back("member " + std::to_string(r) + ": " +
                                        (filled ? driveName(filled->drive) + " (" + filled->path + ")" : "missing"));
                facts.memberLabels.push_back("Member " + std::to_string(r) + ": " +
                                             (filled ? driveName(filled->drive) : "missing"));
            }
            for (const MdMemberFacts& m : array.members)
                if (m.role < 0) {
                    facts.members.push_back("left out: " + driveName(m.drive) + " (" + m.path + "): " + m.leftOut);
                    facts.memberLabels.push_back("Left out: " + driveName(m.drive) + " (" + m.leftOut + ")");
                }
            return facts;
        }
        if (const MdMemberFacts* m = array.Member(drive)) {
            RaidFacts facts = ArrayFacts(array);
            facts.role = m->role >= 0 ? "member " + std::to_string(m->role) : "left out: " + m->leftOut;
            facts.superblock = SuperblockText(m->superblock);
            facts.dataOffset = m->superblock.dataOffset;
            facts.dataSize = m->superblock.dataSize;
            facts.events = m->superblock.events;
            facts.readAsArray = array.Readable();
            if (at != paths.end()) facts.arrayDrive = driveName(arrayDrive);
            return facts;
        }
    }
    return std::nullopt;
}

// The cached superblock is tested first, which spares drives outside any array the grouping. A
// member that was left out also gives true when its array can be read.
bool ReadAsMdArray(size_t drive) {
    const std::vector<std::string> paths = CurrentDrivePaths();
    if (drive >= paths.size() || !CachedMdSuperblock(paths[drive])) return false;
    for (const MdArrayFacts& array : FindMdArrays(paths))
        if (array.Member(drive)) return array.Readable();
    return false;
}

std::string MdArrayPath(const std::array<uint8_t, 16>& uuid) {
    std::string text = "md:";
    // Dropping the colons leaves the one in the prefix as the only colon in the path.
    for (char c : MdUuidText(uuid))
        if (c != ':') text += c;
    return text;
}

// Searching backwards from position 0 tests the start of the string alone.
bool IsMdArrayPath(const std::string& path) { return path.rfind("md:", 0) == 0; }

}  // namespace corvanta
