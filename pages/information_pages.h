#pragma once
// The information pages of the storage tree's nodes, as data.

#include <optional>
#include <vector>

#include "pages/page.h"
#include "storage/records.h"
#include "tree/storage_tree.h"

namespace corvanta {

Page FillLocalDrivePage(const LocalDriveFacts& drive);
Page FillStoragePage(const StorageTable& table, const NodeRef& node);
Page FillRepositoryPage(const StorageTable& table, const NodeRef& node);
Page FillVhdPage(const StorageTable& table, const NodeRef& node);
Page FillPartitionPage(const StorageTable& table, const NodeRef& node);

// Each page of a record is empty when the node's indices name no record
// (ResolveNode says why).

// The page of a node of the given kind; none for the computer and "Connected
// Storages" nodes (they open the settings window), for unknown kinds, and for
// indices that name no record.
std::optional<Page> ShowNodeInformation(const StorageTable& table, const std::vector<LocalDriveFacts>& localDrives,
                                        const NodeRef& node, int kind);

}  // namespace corvanta
