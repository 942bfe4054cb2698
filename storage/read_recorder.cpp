#include "storage/read_recorder.h"

#include <algorithm>

namespace corvanta {

namespace {
std::mutex recorderMutex;
std::shared_ptr<ReadRecorder> current;
}  // namespace

void ReadRecorder::Note(uint32_t drive, uint64_t firstSector, uint64_t sectors, bool failed) {
    if (sectors == 0) return;
    // What a read that met unread sectors would have shown is often near it (a file
    // system's tables, a directory's blocks): its 64 KiB around are asked for too, so
    // that fewer rounds of rescue are needed for little more.
    if (failed) {
        constexpr uint64_t kAround = 128;
        const uint64_t last = firstSector + sectors - 1;
        firstSector = firstSector / kAround * kAround;
        sectors = (last / kAround + 1) * kAround - firstSector;
    }
    std::lock_guard lock(mutex_);
    auto& runs = asked_[drive];
    // Reads mostly go on where the last one ended: merged as they come.
    if (!runs.empty() && runs.back().second + 1 >= firstSector && runs.back().first <= firstSector)
        runs.back().second = std::max(runs.back().second, firstSector + sectors - 1);
    else
        runs.push_back({firstSector, firstSector + sectors - 1});
    if (failed) failed_[drive] = true;
}

std::vector<std::pair<uint64_t, uint64_t>> ReadRecorder::Asked(uint32_t drive) const {
    std::lock_guard lock(mutex_);
    auto it = asked_.find(drive);
    if (it == asked_.end()) return {};
    std::vector<std::pair<uint64_t, uint64_t>> runs = it->second;
    std::sort(runs.begin(), runs.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : runs) {
        if (!merged.empty() && r.first <= merged.back().second + 1) merged.back().second = std::max(merged.back().second, r.second);
        else merged.push_back(r);
    }
    return merged;
}

bool ReadRecorder::AnyFailed(uint32_t drive) const {
    std::lock_guard lock(mutex_);
    auto it = failed_.find(drive);
    return it != failed_.end() && it->second;
}

void SetReadRecorder(std::shared_ptr<ReadRecorder> recorder) {
    std::lock_guard lock(recorderMutex);
    current = std::move(recorder);
}

std::shared_ptr<ReadRecorder> CurrentReadRecorder() {
    std::lock_guard lock(recorderMutex);
    return current;
}

ReadResult RecordingDrive::ReadAt(uint64_t offset, std::span<uint8_t> out) {
    ReadResult got = inner_->ReadAt(offset, out);
    const uint64_t end = offset + out.size();
    recorder_->Note(number_, offset / 512, (end + 511) / 512 - offset / 512, got.bytes < out.size() && got.error != 0);
    return got;
}

ReadResult RecordingDrive::ReadAround(uint64_t offset, std::span<uint8_t> out, std::vector<uint64_t>& skipped) {
    const size_t before = skipped.size();
    ReadResult got = inner_->ReadAround(offset, out, skipped);
    const uint64_t end = offset + out.size();
    recorder_->Note(number_, offset / 512, (end + 511) / 512 - offset / 512,
                    skipped.size() > before || (got.bytes < out.size() && got.error != 0));
    return got;
}

}  // namespace corvanta
