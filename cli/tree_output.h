#pragma once
// The storage tree as text (labels indented two spaces per level) or as JSON.

#include <string>

#include <json/value.h>

#include "tree/storage_tree.h"

namespace corvanta::cli {

std::string TreeText(const StorageTree& tree);
Json::Value TreeJson(const StorageTree& tree);
std::string JsonText(const Json::Value& value);

}  // namespace corvanta::cli
