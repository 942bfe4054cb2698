#pragma once
// What a node's files are read from: a disk without a partition table, a partition of
// a disk, or a guest's logical volume, each read through the disk reader with zeros
// for what cannot be read, which is recorded by the disk's own sector numbers.

#include <memory>
#include <string>

#include "access/disk_images.h"
#include "access/reader_drive.h"
#include "storage/records.h"
#include "tree/storage_tree.h"

namespace corvanta {

struct GuestSource {
    std::shared_ptr<Drive> drive;   // null when the node cannot be read (`error` says why)
    std::shared_ptr<ReadLog> log;   // the disk's sectors that could not be read
    std::string diskName;           // "VHD 001", as "sector N of VHD 001" names them
    std::string name;               // "VHD 001 Partition 000 Volume 001"
    std::string error;
    std::shared_ptr<void> keep;     // the images, and their drives, the reader reads
};

// `drive` is the scanned drive's record; kind one of the VHD (a disk without a
// partition table), partition and guest volume kinds. `sources`, when given, is the
// process's per-drive cache: a drive's volumes are then found once for every disk read.
GuestSource OpenGuestSource(const HardDriveInfo& drive, NodeKind kind, const NodeRef& ref,
                            std::shared_ptr<DiskImages::Sources> sources = nullptr);
// The same for a disk given by its address, in a process without a scan (a listing
// the desktop program starts for one folder): its partitions and guest volumes are
// read from the disk itself. `partition` −1: the whole disk; `volume` −1: none.
// Reads every byte of the source's drive that holds data (holes skipped), in large
// pieces: its reads note what cannot be read, and a read recorder what they ask for.
void ReadEveryDataByte(Drive& drive);

GuestSource OpenGuestSourceAt(const DiskAddress& address, const std::string& diskName, int partition, int volume);

}  // namespace corvanta
