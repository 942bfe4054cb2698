/*
 * Serves reads of a QCOW2 virtual disk by splitting them into runs that share one source. Open
 * checks the header and the first piece of the L1 table; ReadAt then asks Locate for the run at
 * each position and copies, zeroes, inflates or goes to the backing drive. NextData walks the same
 * runs to skip those that read as zeros. Tables come through a process-wide cache keyed by image,
 * while the cluster inflated last is kept in the drive under a mutex.
 */
#include "disks/qcow2_drive.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "disks/qcow2_tables.h"
#include "storage/bytes.h"

namespace corvanta {

namespace {

// The L1 table is read in pieces of this many entries (64 KiB), as they are needed:
// a table of 4 Mi entries costs nothing until its entries are asked for.
constexpr uint64_t kL1PieceEntries = 8192;

bool ReadWhole(Drive& drive, uint64_t offset, std::span<uint8_t> out) {
    ReadResult r = drive.ReadAt(offset, out);
    return r.error == 0 && r.bytes == out.size();
}

// A cluster as qemu compresses it: raw deflate, or zstd frames; exactly `out` long.
bool Inflate(Qcow2Compression type, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (type == Qcow2Compression::kZstd) {
        ZSTD_DCtx* context = ZSTD_createDCtx();
        if (!context) return false;
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        bool ok = true;
        // Goes on until the output is full, since one call may stop at the end of a frame. A turn
        // that moves neither position means the input ran out early, and looping on would never
        // end.
        while (output.pos < output.size) {
            const size_t before = output.pos + input.pos;
            const size_t r = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(r) || (output.pos + input.pos == before)) {
                ok = false;
                break;
            }
        }
        ZSTD_freeDCtx(context);
        return ok;
    }
    z_stream s{};
    // Negative window bits select raw deflate, with no zlib header or checksum, and 12 means a 4
    // KiB window.
    if (inflateInit2(&s, -12) != Z_OK) return false;
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = uInt(in.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    const int r = inflate(&s, Z_FINISH);
    // The sector-rounded input may carry bytes after the stream, and the output may fill before
    // zlib sees the stream's end, so a full output decides success, not the return code alone.
    const bool ok = (r == Z_STREAM_END || r == Z_BUF_ERROR || r == Z_OK) && s.avail_out == 0;
    inflateEnd(&s);
    return ok;
}

}  // namespace

std::unique_ptr<Qcow2Drive> Qcow2Drive::Open(std::shared_ptr<Drive> image, std::shared_ptr<Drive> backing,
                                             std::string name, std::string& problem, bool backingMissing) {
    uint64_t imageBytes = 0;
    if (!image || !image->Length(imageBytes)) {
        problem = "its length is not known";
        return nullptr;
    }
    Qcow2Header header = ReadQcow2Header(image.get(), ImageMap::Contiguous(0), imageBytes);
    return Open(std::move(image), std::move(header), std::move(backing), std::move(name), problem, backingMissing);
}

std::unique_ptr<Qcow2Drive> Qcow2Drive::Open(std::shared_ptr<Drive> image, Qcow2Header header, std::shared_ptr<Drive> backing,
                                             std::string name, std::string& problem, bool backingMissing) {
    uint64_t imageBytes = 0;
    if (!image || !image->Length(imageBytes)) {
        problem = "its length is not known";
        return nullptr;
    }
    if (!header.valid || !header.notReadable.empty()) {
        problem = header.valid ? header.notReadable : header.problem;
        return nullptr;
    }
    auto drive = std::unique_ptr<Qcow2Drive>(
        new Qcow2Drive(std::move(image), std::move(backing), std::move(name), std::move(header), imageBytes));
    drive->backingMissing_ = backingMissing;
    // Its first piece: an L1 table that cannot be read at all is said now.
    uint64_t entry = 0;
    // An empty table has no first piece to read. Failures in later pieces show up as EIO from
    // ReadAt.
    if (drive->header_.l1Size && !drive->L1Entry(0, entry)) {
        problem = "its L1 table cannot be read";
        return nullptr;
    }
    return drive;
}

Qcow2Drive::Qcow2Drive(std::shared_ptr<Drive> image, std::shared_ptr<Drive> backing, std::string name, Qcow2Header header,
                       uint64_t imageBytes)
    : image_(std::move(image)), backing_(std::move(backing)), name_(std::move(name)), header_(std::move(header)),
      imageId_(Qcow2Tables::NewImage()), imageBytes_(imageBytes) {
    if (backing_ && !backing_->Length(backingBytes_)) backingBytes_ = 0;
}

std::shared_ptr<const std::vector<uint64_t>> Qcow2Drive::Words(uint64_t at, size_t entries) {
    return Qcow2Tables::Process().Get(imageId_, at, entries, [this](uint64_t offset, std::span<uint8_t> bytes) {
        return ReadWhole(*image_, offset, bytes);
    });
}

std::shared_ptr<const std::vector<uint64_t>> Qcow2Drive::Table(uint64_t at) {
    const uint64_t bytes = header_.ClusterSize();
    // The comparison with the image's length comes before the subtraction, which would otherwise
    // wrap for an offset past the end.
    if (at % bytes != 0 || at > imageBytes_ || imageBytes_ - at < bytes) return nullptr;
    return Words(at, size_t(bytes / 8));
}

bool Qcow2Drive::L1Entry(uint64_t index, uint64_t& entry) {
    entry = 0;
    if (index >= header_.l1Size) return true;
    const uint64_t piece = index / kL1PieceEntries;
    // The last piece may be short: of 10000 entries, piece 1 holds 1808 and lies 64 KiB into the
    // table, and index 8200 is its entry 8.
    const uint64_t entries = std::min<uint64_t>(kL1PieceEntries, header_.l1Size - piece * kL1PieceEntries);
    auto words = Words(header_.l1TableOffset + piece * kL1PieceEntries * 8, size_t(entries));
    if (!words) return false;
    entry = (*words)[size_t(index % kL1PieceEntries)];
    return true;
}

// With 64 KiB clusters and 8192 entries per table, one L1 entry spans 512 MiB, so offset
// 0x20012345 uses L1 entry 1, L2 entry 1 and byte 0x2345 of that cluster.
bool Qcow2Drive::Locate(uint64_t offset, Qcow2Piece& piece, uint64_t& run) {
    const uint64_t cluster = header_.ClusterSize();
    const uint64_t span = header_.L2Entries() * cluster;
    const uint64_t l1Index = offset / span;
    const uint64_t entries = header_.L2Entries();
    uint64_t index = offset % span / cluster;
    const uint32_t subs = Qcow2Subclusters(header_);
    const uint64_t subSize = cluster / subs;
    // A run stops where this L2 table's reach or the disk ends, so one table is enough for it;
    // ReadAt and NextData ask again for the rest.
    const uint64_t spanEnd = std::min(header_.virtualSize, (l1Index + 1) * span);
    uint64_t l1Entry = 0;
    if (!L1Entry(l1Index, l1Entry)) return false;
    const uint64_t l2At = Qcow2L1Offset(l1Entry);
    if (l2At == 0) {
        piece = {};
        run = spanEnd - offset;
        return true;
    }
    auto table = Table(l2At);
    if (!table) return false;
    const size_t words = header_.ExtendedL2() ? 2 : 1;
    auto at = [&](uint64_t i, uint32_t sub) {
        return DecodeQcow2Entry(header_, (*table)[size_t(i * words)], words == 2 ? (*table)[size_t(i * words + 1)] : 0, sub);
    };
    uint32_t sub = uint32_t(offset % cluster / subSize);
    piece = at(index, sub);
    if (piece.source == Qcow2Source::kData) piece.hostOffset += offset % subSize;
    if (piece.source == Qcow2Source::kCompressed) {
        // One cluster at a time: each is decompressed whole.
        run = std::min(cluster - offset % cluster, spanEnd - offset);
        return true;
    }
    // Extend over the following subclusters and clusters that read the same way.
    uint64_t end = (offset / subSize + 1) * subSize;
    // Where the next subcluster must lie in the image for the data to stay contiguous: from host
    // offset 0x50100 with 0xFF00 bytes left in the subcluster, that is 0x60000.
    uint64_t expect = piece.hostOffset + (end - offset);
    while (end < spanEnd) {
        index = end % span / cluster;
        sub = uint32_t(end % cluster / subSize);
        if (index >= entries) break;
        Qcow2Piece next = at(index, sub);
        if (next.source != piece.source || next.source == Qcow2Source::kCompressed) break;
        if (next.source == Qcow2Source::kData && next.hostOffset != expect) break;
        end += subSize;
        expect += subSize;
    }
    // The last subcluster may reach past the virtual size, so the run is cut back.
    run = std::min(end, spanEnd) - offset;
    return true;
}

ReadResult Qcow2Drive::ReadBacking(uint64_t offset, std::span<uint8_t> out) {
    // Tested first, because a null backing would otherwise fall through to zeros.
    if (backingMissing_) return {0, EIO};
    size_t from = 0;
    if (backing_ && offset < backingBytes_) {
        // With a 1 MiB backing image, a 64 KiB read starting 16 KiB before its end takes 16 KiB
        // from it and gets 48 KiB of zeros.
        const size_t n = size_t(std::min<uint64_t>(out.size(), backingBytes_ - offset));
        ReadResult r = backing_->ReadAt(offset, out.first(n));
        if (r.error != 0 || r.bytes < n) return {r.bytes, r.error ? r.error : EIO};
        from = n;
    }
    std::memset(out.data() + from, 0, out.size() - from);
    return {out.size(), 0};
}

ReadResult Qcow2Drive::ReadCompressed(const Qcow2Piece& piece, uint64_t within, std::span<uint8_t> out) {
    // Held through the copy as well, since another thread could replace the buffer in between.
    std::lock_guard lock(mutex_);
    const uint64_t cluster = header_.ClusterSize();
    if (inflatedAt_ != piece.hostOffset) {
        // A compressed cluster is at most a cluster and a sector long; its run may
        // end past the image's end by less than a sector.
        if (piece.hostOffset >= imageBytes_ || piece.compressedBytes > cluster + 512) return {0, EIO};
        std::vector<uint8_t> in(size_t(std::min(piece.compressedBytes, imageBytes_ - piece.hostOffset)));
        inflated_.resize(size_t(cluster));
        // Marked empty before the buffer is overwritten, so that a failed read or inflate cannot
        // leave half a cluster to be served later. No compressed offset equals this value, as the
        // decoder keeps at most 61 bits of it.
        inflatedAt_ = UINT64_MAX;
        if (!ReadWhole(*image_, piece.hostOffset, in) || !Inflate(header_.compression, in, inflated_)) return {0, EIO};
        inflatedAt_ = piece.hostOffset;
    }
    std::memcpy(out.data(), inflated_.data() + within, out.size());
    return {out.size(), 0};
}

ReadResult Qcow2Drive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    if (offset >= header_.virtualSize) return {0, 0};
    out = out.first(size_t(std::min<uint64_t>(out.size(), header_.virtualSize - offset)));
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t at = offset + done;
        Qcow2Piece piece;
        uint64_t run = 0;
        if (!Locate(at, piece, run)) return {done, EIO};
        const size_t n = size_t(std::min<uint64_t>(run, out.size() - done));
        std::span<uint8_t> part = out.subspan(done, n);
        ReadResult r{n, 0};
        switch (piece.source) {
            case Qcow2Source::kBacking: r = ReadBacking(at, part); break;
            case Qcow2Source::kZero: std::memset(part.data(), 0, n); break;
            case Qcow2Source::kData:
                if (piece.hostOffset >= imageBytes_ || imageBytes_ - piece.hostOffset < n) {
                    r = {0, EIO};
                    break;
                }
                r = image_->ReadAt(piece.hostOffset, part);
                // The range was checked against the image's length, so a short read is a failure,
                // not an end.
                if (r.error == 0 && r.bytes < n) r.error = EIO;
                break;
            case Qcow2Source::kCompressed: r = ReadCompressed(piece, at % header_.ClusterSize(), part); break;
            case Qcow2Source::kBad: r = {0, EIO}; break;
        }
        if (r.error != 0) return {done + r.bytes, r.error};
        done += n;
    }
    return {done, 0};
}

uint64_t Qcow2Drive::NextData(uint64_t offset) {
    // One unit pays for one Locate call, here or in a QCOW2 backing drive.
    int budget = 4096;
    return NextDataWithin(offset, budget);
}

uint64_t Qcow2Drive::NextDataWithin(uint64_t offset, int& budget) {
    // A bounded look ahead: an earlier answer is always allowed.
    uint64_t at = offset;
    while (budget > 0 && at < header_.virtualSize) {
        --budget;
        Qcow2Piece piece;
        uint64_t run = 0;
        // An unreadable table counts as data, so that a caller reading there meets the error
        // instead of skipping it as a hole.
        if (!Locate(at, piece, run) || run == 0) return at;
        if (piece.source == Qcow2Source::kBacking) {
            if (backingMissing_) return at;
            if (backing_ && at < backingBytes_) {
                auto* chained = dynamic_cast<Qcow2Drive*>(backing_.get());
                const uint64_t data = chained ? chained->NextDataWithin(at, budget) : backing_->NextData(at);
                // Data in the backing image counts just inside this run, since later clusters may
                // have another source. For a run from 1 to 3 MiB, backing data at 2 MiB is the
                // answer, while data at 5 MiB moves the search on to 3 MiB.
                if (data < at + run) return std::max(data, at);
            }
        } else if (piece.source != Qcow2Source::kZero) {
            return at;
        }
        at += run;
    }
    return std::min(at, header_.virtualSize);
}

}  // namespace corvanta
