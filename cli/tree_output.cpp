#include "cli/tree_output.h"

#include <json/writer.h>

#include "storage/safe_text.h"

namespace corvanta::cli {

namespace {

void AppendText(const TreeNode& node, int depth, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    out += SafeText(node.label);
    out += '\n';
    for (const auto& child : node.children) AppendText(*child, depth + 1, out);
}

Json::Value NodeJson(const TreeNode& node, const StorageTable& table) {
    Json::Value v(Json::objectValue);
    NodeRef ref = node.ref;
    // A node address names a drive by its number, as its label and `drives` do.
    if (node.kind >= kNodeHardDrive && ref.drive < table.driveCount) ref.drive = int32_t(table[ref.drive].driveNumber);
    v["label"] = ValidUtf8(node.label);
    v["kind"] = int(node.kind);
    Json::Value r(Json::arrayValue);
    for (int32_t index : {ref.drive, ref.repository, ref.vhd, ref.partition}) r.append(index);
    v["ref"] = r;
    Json::Value children(Json::arrayValue);
    for (const auto& child : node.children) children.append(NodeJson(*child, table));
    v["children"] = children;
    return v;
}

}  // namespace

std::string TreeText(const StorageTree& tree) {
    std::string out;
    for (const auto& root : tree.roots()) AppendText(*root, 0, out);
    return out;
}

Json::Value TreeJson(const StorageTree& tree, const StorageTable& table) {
    Json::Value roots(Json::arrayValue);
    for (const auto& root : tree.roots()) roots.append(NodeJson(*root, table));
    return roots;
}

std::string JsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, value) + "\n";
}

}  // namespace corvanta::cli
