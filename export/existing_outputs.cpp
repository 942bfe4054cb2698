/*
 * Tells, for each output path that already exists, whether the file holds the disk about to be
 * written there or some other one. The number in the file name picks a disk by its position in the
 * repository, the footer in the file yields a unique id, and the two ids are compared. One entry
 * comes back per path, in the order given, even when the file cannot be read.
 */
#include "export/existing_outputs.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/safe_text.h"
#include "vhd/vhd_format.h"

namespace corvanta {

namespace {

std::string UuidText(const Guid16& g) {
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", g[0], g[1],
                  g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// The unique id of a VHD file: from its footer, else from its footer copy.
bool FileUniqueId(const std::string& path, Guid16& id) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool found = false;
    // A file shorter than one footer is not read, which also keeps the offset counted back from
    // the end from going negative.
    if (::fstat(fd, &st) == 0 && st.st_size >= 512) {
        for (off_t at : {off_t(st.st_size - 512), off_t(0)}) {
            std::array<uint8_t, 512> raw{};
            VhdFooter footer;
            if (::pread(fd, raw.data(), raw.size(), at) != 512) continue;
            DecodeVhdFooter(raw, footer);
            // The cookie and the checksum must both match before the id is believed; otherwise the
            // loop moves on to the copy at offset 0.
            if (std::memcmp(footer.cookie.data(), "conectix", 8) != 0 || VhdChecksum(raw, 64) != footer.checksum) continue;
            id = footer.uniqueId;
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

std::vector<ExistingOutput> DescribeExistingOutputs(const StorageRepositoryInfo& repository,
                                                    const std::vector<std::string>& existing) {
    std::vector<ExistingOutput> out;
    for (const std::string& path : existing) {
        ExistingOutput e;
        e.path = path;
        const std::string name = path.substr(path.rfind('/') + 1);
        // Stays -1 when no number follows "VHD"; "VHD003.vhd" gives 3.
        int position = -1;
        std::sscanf(name.c_str(), "VHD%d", &position);
        const VhdInfo* disk = repository.vhds.Get(position);
        const std::string diskName =
            disk ? SafeText(disk->name + (disk->names.label.empty() ? "" : " " + disk->names.label)) : std::string();
        Guid16 id{};
        const bool vhdFile = name.size() > 4 && name.compare(name.size() - 4, 4, ".vhd") == 0;
        if (!vhdFile || !FileUniqueId(path, id)) {
            e.text = path + ": what it holds cannot be told (no VHD footer names a disk in it)";
        } else if (disk && disk->format == DiskFormat::kVhd && disk->footer.uniqueId == id) {
            e.text = path + ": " + diskName + " itself, saved before";
        } else {
            // Only a VHD disk has an id to compare with, so without one the text gives the id
            // found and the flag stays false.
            e.otherDisk = disk && disk->format == DiskFormat::kVhd;
            e.text = path + ": " + (e.otherDisk ? "another disk (unique id " + UuidText(id) + "), not " + diskName
                                                : "a disk of unique id " + UuidText(id));
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace corvanta
