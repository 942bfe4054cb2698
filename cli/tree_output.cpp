#include "cli/tree_output.h"

#include <json/writer.h>

#include "storage/safe_text.h"
#include "tree/labels.h"
#include "tree/node_resolution.h"
#include "vhd/vhd_format.h"

namespace corvanta::cli {

namespace {

// The node's ref with the drive as its number (as labels and `drives` name it).
NodeRef NumberedRef(const TreeNode& node, const StorageTable& table) {
    NodeRef ref = node.ref;
    if (node.kind >= kNodeHardDrive && ref.drive >= 0 && ref.drive < table.driveCount)
        ref.drive = int32_t(table[ref.drive].driveNumber);
    return ref;
}

void AppendText(const TreeNode& node, int depth, const StorageTable* refsOf, std::string& out) {
    out.append(size_t(depth) * 2, ' ');
    if (refsOf)
        if (std::string ref = NodeText(NodeKind(node.kind), NumberedRef(node, *refsOf)); !ref.empty()) out += ref + " ";
    out += SafeText(node.label);
    out += '\n';
    for (const auto& child : node.children) AppendText(*child, depth + 1, refsOf, out);
}

// The host's names for a repository or a VHD, as the labels and pages show them.
Json::Value NamesJson(const TreeNode& node, const StorageTable& table) {
    Json::Value names(Json::objectValue);
    if (node.kind != kNodeRepository && node.kind != kNodeVhd) return names;
    if (!ResolveNode(table, NodeKind(node.kind), node.ref).ok) return names;
    const StorageRepositoryInfo& r = table[node.ref.drive].repositories[size_t(node.ref.repository)];
    if (node.kind == kNodeRepository) {
        if (!r.names.label.empty()) names["label"] = ValidUtf8(r.names.label);
        if (!r.names.description.empty()) names["description"] = ValidUtf8(r.names.description);
        if (!r.names.backupDate.empty()) names["backupDate"] = r.names.backupDate;
        return names;
    }
    const VhdInfo& v = *r.vhds.Get(node.ref.vhd);
    const DiskNames& n = v.names;
    if (!n.label.empty()) names["label"] = ValidUtf8(n.label);
    if (!n.description.empty()) names["description"] = ValidUtf8(n.description);
    if (n.snapshot) {
        names["snapshot"] = *n.snapshot;
        if (!n.snapshotOf.empty()) names["snapshotOf"] = n.snapshotOf;
        if (!n.snapshotTime.empty()) names["snapshotTime"] = ValidUtf8(n.snapshotTime);
    }
    if (!n.vms.empty()) {
        Json::Value vms(Json::arrayValue);
        for (const std::string& vm : n.vms) vms.append(ValidUtf8(vm));
        names["vms"] = vms;
    }
    names["hidden"] = v.footer.hidden != 0;
    return names;
}

// What a disk node holds: its format, and whether it is a leftover of interrupted work.
void AddDiskFacts(Json::Value& v, const TreeNode& node, const StorageTable& table) {
    if (node.kind != kNodeVhd || !ResolveNode(table, kNodeVhd, node.ref).ok) return;
    const VhdInfo& disk = *table[node.ref.drive].repositories[size_t(node.ref.repository)].vhds.Get(node.ref.vhd);
    // A fixed VHD is read as a raw disk, but is a VHD file.
    const bool fixed = disk.format == DiskFormat::kRaw && disk.diskType == kDiskTypeFixed;
    v["format"] = fixed ? "vhd" : DiskFormatWord(disk.format);
    if (fixed) v["fixed"] = true;
    if (disk.oldCopy) v["oldCopy"] = true;
    if (disk.interruptedResize) v["interruptedResize"] = true;
    if (disk.deleted) v["deleted"] = true;
}

Json::Value NodeJson(const TreeNode& node, const StorageTable& table) {
    Json::Value v(Json::objectValue);
    // A node address names a drive by its number, as its label and `drives` do.
    const NodeRef ref = NumberedRef(node, table);
    v["label"] = ValidUtf8(node.label);
    if (std::string text = NodeText(NodeKind(node.kind), ref); !text.empty()) v["node"] = text;
    v["kind"] = int(node.kind);
    Json::Value r(Json::arrayValue);
    for (int32_t index : {ref.drive, ref.repository, ref.vhd, ref.partition}) r.append(index);
    // A guest's logical volume: its fifth number (its partition −1 on a whole disk).
    if (node.kind == kNodeGuestVolume) r.append(ref.volume);
    v["ref"] = r;
    if (Json::Value names = NamesJson(node, table); !names.empty()) v["names"] = names;
    AddDiskFacts(v, node, table);
    Json::Value children(Json::arrayValue);
    for (const auto& child : node.children) children.append(NodeJson(*child, table));
    v["children"] = children;
    return v;
}

}  // namespace

std::string NodeText(NodeKind kind, const NodeRef& ref) {
    if (kind < kNodeHardDrive || kind > kNodeGuestVolume) return {};
    std::vector<int32_t> parts = {ref.drive};
    if (kind >= kNodeRepository) parts.push_back(ref.repository);
    if (kind >= kNodeVhd) parts.push_back(ref.vhd);
    // A guest volume of a disk without a partition table has no partition number.
    if (kind == kNodePartition || (kind == kNodeGuestVolume && ref.partition >= 0)) parts.push_back(ref.partition);
    if (kind == kNodeGuestVolume) parts.push_back(ref.volume);
    std::string text;
    for (int32_t n : parts) text += (text.empty() ? "" : "/") + std::to_string(n);
    return text;
}

std::string TreeText(const StorageTree& tree, const StorageTable* refsOf) {
    std::string out;
    for (const auto& root : tree.roots()) AppendText(*root, 0, refsOf, out);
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
