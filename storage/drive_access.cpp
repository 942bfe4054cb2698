#include "storage/map_drive.h"
#include "storage/read_recorder.h"
#include "storage/rescue_maps.h"
#include "storage/drive_access.h"

#include <sys/stat.h>

#include "storage/folder_drive.h"
#include "storage/md_arrays.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "storage/drive_list.h"

namespace corvanta {

namespace {
std::mutex openerMutex;
DriveOpener& Opener() {
    static DriveOpener opener;
    return opener;
}
constexpr int kMaxDriveNumbers = 1000;

std::vector<uint64_t> FailingSectorsFromEnvironment(uint32_t driveNumber) {
    std::vector<uint64_t> sectors;
    const char* text = std::getenv("CORVANTA_FAIL_SECTORS");
    if (!text) return sectors;
    std::string spec = text;
    size_t start = 0;
    while (start < spec.size()) {
        size_t end = spec.find(',', start);
        if (end == std::string::npos) end = spec.size();
        std::string item = spec.substr(start, end - start);
        size_t colon = item.find(':');
        if (colon != std::string::npos) {
            char* rest = nullptr;
            unsigned long n = std::strtoul(item.c_str(), &rest, 10);
            unsigned long long s = std::strtoull(item.c_str() + colon + 1, nullptr, 10);
            if (rest == item.c_str() + colon && n == driveNumber) sectors.push_back(s);
        }
        start = end + 1;
    }
    return sectors;
}
std::unique_ptr<Drive> OpenMdArrayDrive(const std::string& path, std::string* error) {
    for (const MdArrayFacts& array : FindMdArrays(CurrentDrivePaths()))
        if (MdArrayPath(array.uuid) == path)
            return AssembleMdArray(
                array, [](size_t member, std::string* why) { return OpenDrive(uint32_t(member), why); }, error);
    if (error) *error = "no member of the md array " + path.substr(3) + " is among the drives";
    return nullptr;
}
}  // namespace

int ReadSector(Drive* drive, uint64_t lba, uint8_t* buffer) {
    if (!drive) return 2;
    if (lba >= kSectorLimit) return 2;
    uint8_t sector[kSectorSize];
    ReadResult r = drive->ReadAt(lba * kSectorSize, sector);
    if (r.bytes != kSectorSize) return 2;
    std::memcpy(buffer, sector, kSectorSize);
    return 0;
}

int CountPhysicalDrives(std::vector<int32_t>& numbers) {
    numbers.clear();
    auto paths = ListDrives();
    for (size_t i = 0; i < paths.size() && i < kMaxDriveNumbers; ++i) numbers.push_back(int32_t(i));
    return int(numbers.size());
}

std::string DrivePath(uint32_t driveNumber) {
    auto paths = CurrentDrivePaths();
    return driveNumber < paths.size() ? paths[driveNumber] : std::string();
}

std::unique_ptr<Drive> OpenDrive(uint32_t driveNumber, std::string* error) {
    DriveOpener opener;
    {
        std::lock_guard lock(openerMutex);
        opener = Opener();
    }
    if (opener) return opener(driveNumber, error);
    std::string path = DrivePath(driveNumber);
    if (path.empty()) {
        if (error) *error = "there is no drive " + std::to_string(driveNumber);
        return nullptr;
    }
    // Drive N must still be what was listed (and scanned) as drive N.
    if (std::string why; !StillTheListedDrive(driveNumber, path, why)) {
        if (error) *error = why;
        return nullptr;
    }
    std::unique_ptr<Drive> drive;
    if (IsMdArrayPath(path)) {
        // An md array: its members among the drives, each opened as drive N is.
        drive = OpenMdArrayDrive(path, error);
    } else {
        // A folder of disk files is a drive of its own kind.
        struct stat st {};
        drive = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? std::unique_ptr<Drive>(FolderDrive::Open(path, error))
                                                                       : std::unique_ptr<Drive>(FileDrive::Open(path, error));
        if (!drive) return drive;
        // A rescue image read through its map: what ddrescue did not rescue fails.
        std::string mapError;
        if (auto map = RescueMapOf(driveNumber, &mapError)) drive = std::make_unique<MapDrive>(std::move(drive), map);
        else if (!mapError.empty()) {
            if (error) *error = mapError;
            return nullptr;
        }
    }
    if (!drive) return drive;
    // CORVANTA_FAIL_SECTORS="N:S,N:S…" makes sector S of drive N unreadable, so that
    // tests of whole programs can put a bad sector where it hurts.
    std::vector<uint64_t> failing = FailingSectorsFromEnvironment(driveNumber);
    if (!failing.empty()) {
        auto faulty = std::make_unique<FaultyDrive>(std::move(drive));
        for (uint64_t s : failing) faulty->FailSector(s);
        drive = std::move(faulty);
    }
    // A rescue plan notes what every read asks for.
    if (auto recorder = CurrentReadRecorder()) drive = std::make_unique<RecordingDrive>(std::move(drive), driveNumber, recorder);
    return drive;
}

DriveOpener SetDriveOpener(DriveOpener opener) {
    std::lock_guard lock(openerMutex);
    DriveOpener old = std::move(Opener());
    Opener() = std::move(opener);
    return old;
}

}  // namespace corvanta
