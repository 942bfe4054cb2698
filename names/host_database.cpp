#include "names/host_database.h"

#include <algorithm>
#include <pugixml.hpp>
#include <set>
#include <vector>

#include "names/host_text.h"
#include "storage/safe_text.h"

namespace corvanta {

namespace {

// A field as the host meant it: XML escapes are pugixml's, then the space protection.
std::string Field(const pugi::xml_node& row, const char* name) {
    return ValidUtf8(UndoSpaceProtection(row.attribute(name).value()));
}

bool IsNullRef(const std::string& ref) { return ref.empty() || ref == "OpaqueRef:NULL"; }

struct VmRow {
    std::string name;
    bool controlDomain = false;
};

struct VdiRow {
    std::string uuid;
    DiskNames names;
    std::string snapshotOfRef;
};

}  // namespace

HostDatabase ParseHostDatabase(std::string_view xml) {
    HostDatabase db;
    if (xml.size() > kMaxHostDatabaseBytes) {
        db.problem = "it is larger than 256 MiB";
        return db;
    }
    pugi::xml_document doc;
    // Escapes and line ends only: no DOCTYPE kept, and pugixml never expands entities of its own.
    pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_escapes | pugi::parse_eol, pugi::encoding_utf8);
    if (!parsed) {
        db.problem = std::string("it is not well-formed XML (") + parsed.description() + " at byte " +
                     std::to_string(parsed.offset) + ")";
        return db;
    }
    pugi::xml_node root = doc.child("database");
    if (!root) {
        db.problem = "it holds no <database> element";
        return db;
    }
    std::map<std::string, VmRow> vms;       // by reference
    std::map<std::string, VdiRow> vdis;     // by reference
    std::vector<std::pair<std::string, std::string>> vbds;  // (VDI, VM) references
    for (pugi::xml_node table : root.children("table")) {
        std::string_view name = table.attribute("name").value();
        for (pugi::xml_node row : table.children("row")) {
            std::string ref = Field(row, "ref");
            if (name == "VM") {
                VmRow& vm = vms[ref];
                vm = {Field(row, "name__label"), Field(row, "is_control_domain") == "true"};
                if (vm.name.empty()) vm.name = Field(row, "uuid");
            } else if (name == "VBD") {
                vbds.emplace_back(Field(row, "VDI"), Field(row, "VM"));
            } else if (name == "VDI") {
                std::string uuid = Field(row, "uuid");
                if (!IsWellFormedUuid(uuid) || IsNullRef(ref)) continue;
                VdiRow& vdi = vdis[ref];
                vdi.uuid = UuidKey(uuid);
                vdi.names.label = Field(row, "name__label");
                vdi.names.description = Field(row, "name__description");
                std::string snapshot = Field(row, "is_a_snapshot");
                if (snapshot == "true" || snapshot == "false") vdi.names.snapshot = snapshot == "true";
                vdi.snapshotOfRef = Field(row, "snapshot_of");
                vdi.names.snapshotTime = Field(row, "snapshot_time");
            } else if (name == "SR") {
                std::string uuid = Field(row, "uuid");
                if (IsWellFormedUuid(uuid))
                    db.repositories[UuidKey(uuid)] = {Field(row, "name__label"), Field(row, "name__description")};
            }
        }
    }
    std::map<std::string, std::set<std::string>> users;  // VDI reference -> VM names
    for (const auto& [vdiRef, vmRef] : vbds) {
        auto vm = vms.find(vmRef);
        if (IsNullRef(vdiRef) || vm == vms.end() || vm->second.controlDomain) continue;  // empty drive, dom0
        users[vdiRef].insert(vm->second.name);
    }
    for (auto& [ref, vdi] : vdis) {
        if (auto of = vdis.find(vdi.snapshotOfRef); !IsNullRef(vdi.snapshotOfRef) && of != vdis.end())
            vdi.names.snapshotOf = of->second.uuid;
        if (auto u = users.find(ref); u != users.end()) vdi.names.vms.assign(u->second.begin(), u->second.end());
        db.disks[vdi.uuid] = vdi.names;
    }
    return db;
}

}  // namespace corvanta
