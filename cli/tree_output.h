#pragma once
// The storage tree as text (labels indented two spaces per level) or as JSON.

#include <string>

#include <json/value.h>

#include "tree/storage_tree.h"

namespace corvanta::cli {

std::string TreeText(const StorageTree& tree);
// Node addresses name drives by number (as their labels do), not by table position.
Json::Value TreeJson(const StorageTree& tree, const StorageTable& table);
std::string JsonText(const Json::Value& value);

}  // namespace corvanta::cli
