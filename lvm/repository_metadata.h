#pragma once
// From a range's sectors to what kind of repository it holds: the metadata captured,
// read into a tree, and its first volume group classified by name.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lvm/metadata_ring.h"
#include "storage/cancel.h"
#include "storage/drive.h"
#include "storage/records.h"

namespace corvanta {

// Repository volume groups: "VG_XenStorage-<uuid>" (LVM) and "XSLocalEXT-<uuid>" (EXT);
// "XSLocalLargeBlock-<uuid>", the newest hosts' repository on drives of 4096-byte
// sectors (made through a loop device of 512-byte sectors), is an EXT repository.
bool IsLvmRepositoryName(std::string_view name);
bool IsExtRepositoryName(std::string_view name);
bool IsLargeBlockRepositoryName(std::string_view name);

enum class RepositoryKind { kNone, kLvm, kExt, kUnreadable, kReaderError };

struct RepositoryMetadata {
    RepositoryKind kind = RepositoryKind::kNone;
    uint64_t unreadableSector = 0;  // kUnreadable: the label or metadata sector that failed
    std::string readerError;        // kReaderError: why the text could not be read
    // The newest copy was damaged and an older one was read (the kind is then the
    // older copy's): why, for every disk listed from it.
    std::string olderCopyWarning;
    bool largeBlock = false;  // kExt: a large-block repository
    // No label, but the ring a removed repository left: its newest version was read.
    bool destroyed = false;
    uint64_t pvSector = 0;  // destroyed: where its physical volume begins (the repository's first sector)
    // Every version the metadata area holds, when it was read whole (a destroyed
    // repository's always is); ReadRepositoryRing reads it otherwise.
    std::shared_ptr<MetadataRing> ring;
};

// The metadata area of the repository the slot describes (its area fields as the
// capture wrote them), read whole into its versions.
std::shared_ptr<MetadataRing> ReadRepositoryRing(Drive* drive, const StorageRepositoryInfo& slot, const CancelFlag& cancel);

// Captures the range's metadata text and reads it into slot.metadata (the capture
// also fills the slot's area fields and uuid). kNone: no label, or a first volume
// group of another name. Throws ScanCancelled at the capture's checkpoints.
RepositoryMetadata ReadRepositoryMetadata(Drive* drive, uint64_t firstSector, uint64_t lastSector,
                                          const CancelFlag& cancel, StorageRepositoryInfo& slot);

}  // namespace corvanta
