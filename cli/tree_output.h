#pragma once
// The storage tree as text (labels indented two spaces per level) or as JSON.

#include <string>

#include <json/value.h>

#include "tree/storage_tree.h"

namespace corvanta::cli {

// With `refsOf`, each node's reference in the form commands take ("0/0/1/0/0") before its label.
std::string TreeText(const StorageTree& tree, const StorageTable* refsOf = nullptr);
// A node's reference as commands take it; empty for nodes no command takes.
std::string NodeText(NodeKind kind, const NodeRef& ref);
// Node addresses name drives by number (as their labels do), not by table position.
Json::Value TreeJson(const StorageTree& tree, const StorageTable& table);
std::string JsonText(const Json::Value& value);

}  // namespace corvanta::cli
