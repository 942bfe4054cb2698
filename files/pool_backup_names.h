#pragma once
// The host's names for its disks: the metadata volumes and the management database
// (names/), and, when no database is found, the newest pool metadata backup. The host
// keeps that backup on a virtual disk of its own in a repository: an ext3 file system
// without a partition table holding ".ctxs-metadata-backup", "<pool uuid>.db" (the
// newest dump of the database) and its rotated older copies "<pool uuid>.db.N".

#include "names/host_names.h"
#include "storage/records.h"

namespace corvanta {

// AttachHostNames, then the backup when the drives hold no database.
NameReport AttachHostNamesOrBackup(StorageTable& table);

}  // namespace corvanta
