#pragma once
// Whether a node's indices name records of the table, and why not: every front end
// asks this before it reads a record for a node a person named or selected.

#include <string>
#include <vector>

#include "storage/records.h"
#include "tree/storage_tree.h"

namespace corvanta {

struct NodeResolution {
    bool ok = false;
    std::string why;  // when not ok: "SR 001 holds 0 VHDs"
};

// kind is one of the hard drive, repository, VHD or partition kinds; the indices
// it uses (NodeRef: table position, repository, VHD, partition) are checked in turn.
NodeResolution ResolveNode(const StorageTable& table, NodeKind kind, const NodeRef& node);

// A node by its indices as a person writes them (the drive by its table position):
// D, D/R, D/R/V, D/R/V/P, and D/R/V/P/L for a guest's logical volume L on partition
// P; on a disk without a partition table that is the guest's physical volume, D/R/V/L.
// The kind and reference, or why it names nothing.
NodeResolution NodeOfIndices(const StorageTable& table, const std::vector<int>& indices, NodeKind& kind, NodeRef& ref);

// Table position of the drive with this number (as its label and the drive map
// number it), or −1 when no opened drive has it.
int DrivePosition(const StorageTable& table, uint32_t driveNumber);

}  // namespace corvanta
