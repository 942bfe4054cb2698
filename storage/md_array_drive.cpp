/*
 * Serves reads of an md array from its member drives, making up for members that are absent or
 * fail. ReadAt cuts a request into runs: striped levels go through MdLocate and ReadStriped, which
 * falls back on Rebuild and RebuildOnce, while the other levels go through ReadCopies, which tries
 * one copy after another. When a larger read fails, the work is retried sector by sector, so that
 * a bad sector does not spoil its neighbours. MdBadBlocksDrive wraps a drive and fails its listed
 * bad sectors, as a real read error would.
 */
#include "storage/md_array_drive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace corvanta {

namespace {
// GF(2^8) of RAID6's Q syndrome: polynomial x^8+x^4+x^3+x^2+1, generator 2.
struct Galois {
    // Longer than the period of 255 so that Mul can index by a sum of two logs, at most 254 + 254
    // = 508, without a modulo.
    std::array<uint8_t, 512> exp{};
    std::array<int, 256> log{};
    Galois() {
        int x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[size_t(i)] = uint8_t(x);
            log[size_t(x)] = i;
            x <<= 1;
            // 0x11d includes the x^8 bit, so the XOR brings the value back into a byte: 0x80
            // doubles to 0x100 and becomes 0x1d.
            if (x & 0x100) x ^= 0x11d;
        }
        for (size_t i = 255; i < exp.size(); ++i) exp[i] = exp[i - 255];
    }
    uint8_t Mul(uint8_t a, uint8_t b) const {
        // Zero has no logarithm, so it is handled apart. Otherwise 2 · 0x80 adds logs 1 and 7 and
        // gives exp[8] = 0x1d.
        return a && b ? exp[size_t(log[a] + log[b])] : 0;
    }
    uint8_t Pow2(uint32_t n) const { return exp[n % 255]; }
    // For a = 1 this reads exp[255], which repeats exp[0] = 1.
    uint8_t Inverse(uint8_t a) const { return exp[size_t(255 - log[a])]; }  // a != 0
};
const Galois& Gf() {
    static const Galois gf;
    return gf;
}

void XorInto(uint8_t* out, const uint8_t* in, size_t bytes) {
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, out + i, 8);
        std::memcpy(&b, in + i, 8);
        a ^= b;
        std::memcpy(out + i, &a, 8);
    }
    for (; i < bytes; ++i) out[i] ^= in[i];
}

// out ^= c·in over GF(2^8), a byte at a time through one row of products.
void MulXorInto(uint8_t* out, const uint8_t* in, size_t bytes, uint8_t c) {
    std::array<uint8_t, 256> row;
    for (int v = 0; v < 256; ++v) row[size_t(v)] = Gf().Mul(uint8_t(v), c);
    for (size_t i = 0; i < bytes; ++i) out[i] ^= row[in[i]];
}

void MulInPlace(uint8_t* data, size_t bytes, uint8_t c) {
    std::array<uint8_t, 256> row;
    for (int v = 0; v < 256; ++v) row[size_t(v)] = Gf().Mul(uint8_t(v), c);
    for (size_t i = 0; i < bytes; ++i) data[i] = row[data[i]];
}

bool StripedLevel(int32_t level) { return level == 0 || level == 4 || level == 5 || level == 6; }
}  // namespace

ReadResult MdBadBlocksDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    // The read stops before the first bad sector it would touch.
    uint64_t end = offset + out.size();
    // end only shrinks, so the ranges may come in any order. A read of sectors 0 to 7 with sector
    // 3 bad is cut to 1536 bytes and ends in EIO; a range that covers offset leaves nothing to
    // read.
    for (const auto& [first, count] : bad_) {
        const uint64_t from = first * kSectorSize, to = (first + count) * kSectorSize;
        if (from < end && to > offset) end = std::max(offset, from);
    }
    if (end == offset + out.size()) return inner_->ReadAt(offset, out);
    ReadResult r = end > offset ? inner_->ReadAt(offset, out.first(size_t(end - offset))) : ReadResult{};
    if (r.error == 0) r.error = EIO;
    return r;
}

MdArrayDrive::MdArrayDrive(MdGeometry geometry, std::vector<MdMemberDrive> members, std::string path)
    : geometry_(geometry), members_(std::move(members)), path_(std::move(path)) {
    // Members are indexed by device number; entries added here have no drive, which ReadMember
    // reports as a failed read.
    members_.resize(geometry_.disks);
    sectors_ = MdArraySectors(geometry_);
    for (uint32_t d = 0; d < members_.size(); ++d) mirrorOrder_.push_back(d);
    // Mirror copies are tried with the highest event count first, so a member that fell behind
    // serves only what those before it cannot read; equal counts keep device order.
    std::stable_sort(mirrorOrder_.begin(), mirrorOrder_.end(),
                     [&](uint32_t a, uint32_t b) { return members_[a].events > members_[b].events; });
}

// Succeeds only when the full count was read. On false, out may hold part of the data, so callers
// overwrite it or give up.
bool MdArrayDrive::ReadMember(uint32_t device, uint64_t at, uint64_t count, uint8_t* out) {
    if (device >= members_.size() || !members_[device].drive) return false;
    const MdMemberDrive& m = members_[device];
    ReadResult r = m.drive->ReadAt((m.dataOffset + at) * kSectorSize, std::span<uint8_t>(out, count * kSectorSize));
    return r.bytes == count * kSectorSize;
}

bool MdArrayDrive::RebuildOnce(const MdPlace& place, uint32_t target, uint64_t count, uint8_t* out) {
    const size_t bytes = count * kSectorSize;
    const MdGeometry& g = geometry_;
    if (g.level != 6) {
        // RAID4/5: what is missing is the others' XOR, parity included: the first read
        // straight into place, each next one folded in.
        thread_local std::vector<uint8_t> buffer;
        // Grows but never shrinks, and each thread has its own, so repeated rebuilds seldom
        // allocate.
        if (buffer.size() < bytes) buffer.resize(bytes);
        bool first = true;
        for (uint32_t d = 0; d < g.disks; ++d) {
            if (d == target) continue;
            if (!ReadMember(d, place.memberSector, count, first ? out : buffer.data())) return false;
            if (!first) XorInto(out, buffer.data(), bytes);
            first = false;
        }
        return true;
    }
    // RAID6: read every other member of the stripe; up to two may fail, the target
    // counted.
    std::vector<std::vector<uint8_t>> blocks(g.disks);
    // The target counts as lost from the start, so more than two entries means three losses,
    // beyond what P and Q can solve.
    std::vector<uint32_t> failed{target};
    for (uint32_t d = 0; d < g.disks; ++d) {
        if (d == target) continue;
        blocks[d].resize(bytes);
        if (!ReadMember(d, place.memberSector, count, blocks[d].data())) {
            blocks[d].clear();
            failed.push_back(d);
        }
    }
    if (failed.size() > 2) return false;
    const uint32_t p = uint32_t(place.p), q = uint32_t(place.q);
    const bool pLost = std::find(failed.begin(), failed.end(), p) != failed.end();
    const bool qLost = std::find(failed.begin(), failed.end(), q) != failed.end();
    auto isData = [&](uint32_t d) { return d != p && d != q; };
    // Another data member lost with the target, if any.
    int32_t other = -1;
    for (uint32_t d : failed)
        if (d != target && isData(d)) other = int32_t(d);
    if (other < 0 && !pLost) {
        // P and the other data give it (Q lost or not).
        std::memcpy(out, blocks[p].data(), bytes);
        for (uint32_t d = 0; d < g.disks; ++d)
            if (d != target && isData(d)) XorInto(out, blocks[d].data(), bytes);
        return true;
    }
    // Both remaining cases need Q.
    if (qLost) return false;
    const uint32_t x = MdSyndromeSlot(g, place, target);
    // Qx = Q + Σ g^i·D_i over the data read.
    std::vector<uint8_t> qx(blocks[q]);
    for (uint32_t d = 0; d < g.disks; ++d)
        if (d != target && int32_t(d) != other && isData(d))
            MulXorInto(qx.data(), blocks[d].data(), bytes, Gf().Pow2(MdSyndromeSlot(g, place, d)));
    if (other < 0) {
        // P lost: D_x = Qx · g^-x.
        std::memcpy(out, qx.data(), bytes);
        MulInPlace(out, bytes, Gf().Inverse(Gf().Pow2(x)));
        return true;
    }
    // Two data members lost: with Pxy = D_x + D_y and Qxy = g^x·D_x + g^y·D_y,
    // D_x = (Qxy + g^y·Pxy) / (g^x + g^y).
    const uint32_t y = MdSyndromeSlot(g, place, uint32_t(other));
    std::vector<uint8_t> pxy(blocks[p]);
    for (uint32_t d = 0; d < g.disks; ++d)
        if (d != target && int32_t(d) != other && isData(d)) XorInto(pxy.data(), blocks[d].data(), bytes);
    std::memcpy(out, qx.data(), bytes);
    MulXorInto(out, pxy.data(), bytes, Gf().Pow2(y));
    // Inverse needs a non-zero value, so x and y must be different slots. With x = 0 and y = 1,
    // out holds 3·D_x by now, and the factor is the inverse of 1 ^ 2 = 3.
    MulInPlace(out, bytes, Gf().Inverse(uint8_t(Gf().Pow2(x) ^ Gf().Pow2(y))));
    return true;
}

bool MdArrayDrive::Rebuild(const MdPlace& place, uint32_t target, uint64_t count, uint8_t* out) {
    if (geometry_.level == 0) return false;
    // In pieces: a stripe's other members are held at once, up to 255 of them.
    constexpr uint64_t kPiece = 256;
    // 600 sectors go as 256, 256 and 88. Only memberSector moves on, so the whole count must lie
    // in one run, where the device, P and Q stay the same.
    if (count > kPiece) {
        MdPlace piece = place;
        for (uint64_t done = 0; done < count; done += kPiece, piece.memberSector += kPiece)
            if (!Rebuild(piece, target, std::min(kPiece, count - done), out + done * kSectorSize)) return false;
        return true;
    }
    if (RebuildOnce(place, target, count, out)) return true;
    if (count == 1) return false;
    // Some member failed part-way: each sector has its own chances.
    MdPlace one = place;
    // On RAID6 three other members may each have one bad sector at a different place: the piece as
    // a whole fails, yet each sector alone has at most two losses.
    for (uint64_t i = 0; i < count; ++i, ++one.memberSector)
        if (!RebuildOnce(one, target, 1, out + i * kSectorSize)) return false;
    return true;
}

bool MdArrayDrive::ReadStriped(const MdPlace& place, uint64_t count, uint8_t* out) {
    if (ReadMember(place.device, place.memberSector, count, out)) return true;
    // An absent member would fail each single-sector read too, so the rebuild takes the whole
    // count at once.
    if (!members_[place.device].drive) return Rebuild(place, place.device, count, out);
    // A member that reads but not all of it: sector by sector, rebuilding what fails.
    MdPlace one = place;
    for (uint64_t i = 0; i < count; ++i, ++one.memberSector) {
        uint8_t* at = out + i * kSectorSize;
        if (!ReadMember(one.device, one.memberSector, 1, at) && !Rebuild(one, one.device, 1, at)) return false;
    }
    return true;
}

bool MdArrayDrive::ReadCopies(uint64_t sector, uint64_t count, uint8_t* out, uint64_t& done) {
    done = 0;
    while (done < count) {
        uint64_t run = 0;
        std::vector<MdCopy> copies = MdCopies(geometry_, sector + done, run);
        // Only the device numbers are swapped for the preferred order; this relies on a mirror
        // keeping a sector at the same member sector on each device.
        if (geometry_.level == 1)
            for (size_t i = 0; i < copies.size(); ++i) copies[i] = {mirrorOrder_[i], copies[i].memberSector};
        const uint64_t n = std::min(count - done, run);
        bool read = false;
        for (const MdCopy& c : copies)
            if (ReadMember(c.device, c.memberSector, n, out + done * kSectorSize)) {
                read = true;
                break;
            }
        if (!read && n > 1) {
            // A bad sector on one copy: each sector from whichever copy reads it.
            for (uint64_t i = 0; i < n; ++i) {
                bool one = false;
                for (const MdCopy& c : copies)
                    if (ReadMember(c.device, c.memberSector + i, 1, out + (done + i) * kSectorSize)) {
                        one = true;
                        break;
                    }
                if (!one) {
                    // The caller learns how many sectors were good, so ReadAt can return the data
                    // before the failure.
                    done += i;
                    return false;
                }
            }
            read = true;
        }
        if (!read) return false;
        done += n;
    }
    return true;
}

ReadResult MdArrayDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    const uint64_t total = sectors_ * kSectorSize;
    if (offset >= total || out.empty()) return {};
    const uint64_t want = std::min<uint64_t>(out.size(), total - offset);
    // Rounded out to whole sectors: 100 bytes at offset 700 give first = 1 and last = 2, so sector
    // 1 is read into staging and the wanted bytes are copied out.
    const uint64_t first = offset / kSectorSize, last = (offset + want + kSectorSize - 1) / kSectorSize;
    const bool aligned = offset % kSectorSize == 0 && want % kSectorSize == 0;
    std::vector<uint8_t> staging;
    uint8_t* buffer = out.data();
    if (!aligned) {
        staging.resize((last - first) * kSectorSize);
        buffer = staging.data();
    }
    uint64_t s = first;
    int error = 0;
    while (s < last) {
        uint8_t* at = buffer + (s - first) * kSectorSize;
        if (StripedLevel(geometry_.level)) {
            const MdPlace place = MdLocate(geometry_, s);
            const uint64_t n = std::min(last - s, place.run);
            if (!ReadStriped(place, n, at)) {
                // Find how far it reads, a sector at a time.
                uint64_t good = 0;
                while (good < n && ReadStriped(MdLocate(geometry_, s + good), 1, at + good * kSectorSize)) ++good;
                s += good;
                error = EIO;
                break;
            }
            s += n;
        } else {
            uint64_t done = 0;
            const bool ok = ReadCopies(s, last - s, at, done);
            s += done;
            if (!ok) {
                error = EIO;
                break;
            }
        }
    }
    const uint64_t readBytes = std::min(want, (s - first) * kSectorSize - (offset - first * kSectorSize));
    // Without this case an unaligned read at offset 700 that got no sector would compute 0 - 188,
    // wrap, and report all of want as read.
    const uint64_t got = s == first ? 0 : readBytes;
    if (!aligned && got) std::memcpy(out.data(), staging.data() + (offset - first * kSectorSize), got);
    return {size_t(got), error};
}

uint64_t MdArrayDrive::NextData(uint64_t offset) {
    // Other levels answer with offset itself, so no part of them is skipped as a hole.
    if (geometry_.level != 1) return offset;
    // A mirror's data lies where any member's does.
    uint64_t next = UINT64_MAX;
    for (MdMemberDrive& m : members_) {
        if (!m.drive) continue;
        const uint64_t base = m.dataOffset * kSectorSize;
        const uint64_t at = m.drive->NextData(base + offset);
        // Member offsets include dataOffset, which is taken off again. The clamp keeps the answer
        // from lying before offset.
        next = std::min(next, at < base + offset ? offset : at - base);
    }
    return next == UINT64_MAX ? offset : next;
}

}  // namespace corvanta
