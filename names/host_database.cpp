/*
 * Turns the host's XML into names for repositories and disks without building a document tree.
 * Feed pushes text through expat, whose callbacks track the element depth and current table and
 * hand matching rows to State, keyed by the database's own references. Finish joins them: disks
 * get the names of the VMs that use them and the uuid of the disk they are a snapshot of. The join
 * waits for the end because a row may refer to one that comes later. The first problem met is
 * kept, and Finish then returns nothing but that.
 */
#include "names/host_database.h"

#include <cstring>
#include <expat.h>
#include <set>

#include "names/host_text.h"
#include "storage/safe_text.h"

namespace corvanta {

namespace {

// A decimal count of bytes as the database writes it; 0 for anything else.
uint64_t DecimalOrZero(const std::string& text) {
    // Nineteen digits at most, so the sum can't overflow: 9999999999999999999 is still below 2^64,
    // while a twenty-digit number might not be. A sign, space or point also gives 0.
    if (text.empty() || text.size() > 19) return 0;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + uint64_t(c - '0');
    }
    return v;
}

// Field returns an empty string for an absent attribute, so that counts as no reference too.
bool IsNullRef(const std::string& ref) { return ref.empty() || ref == "OpaqueRef:NULL"; }

struct VmRow {
    std::string name;
    bool controlDomain = false;
};

// The snapshot's origin stays a reference until Finish, as its row may not have been read yet.
struct VdiRow {
    std::string uuid;
    DiskNames names;
    std::string snapshotOfRef;
};

// The order matters: Row uses the value as an index into its array of table names.
enum class Table { kOther, kSr, kVdi, kVbd, kVm };

}  // namespace

struct HostDatabaseReader::State {
    XML_Parser parser = nullptr;
    std::string problem;
    int depth = 0;
    bool sawDatabase = false;
    Table table = Table::kOther;
    std::map<Table, size_t> rows;
    std::set<std::string> fullTables;

    std::map<std::string, VmRow> vms;                       // by reference
    std::map<std::string, VdiRow> vdis;                     // by reference
    std::vector<std::pair<std::string, std::string>> vbds;  // (VDI, VM) references
    std::map<std::string, RepositoryNames> repositories;

    // Sets the reason before aborting. The abort makes XML_Parse fail, and Feed and Finish write
    // expat's own message only where no reason is set yet.
    void Stop(std::string why) {
        if (problem.empty()) problem = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    // A field as the host meant it: XML escapes are expat's, then the space protection.
    static std::string Field(const XML_Char** attributes, const char* name) {
        // Expat passes names and values alternately and ends them with a null, hence the step of
        // two.
        for (const XML_Char** a = attributes; a[0]; a += 2)
            if (std::strcmp(a[0], name) == 0) return ValidUtf8(UndoSpaceProtection(a[1]));
        return {};
    }

    void Row(const XML_Char** attributes) {
        if (table == Table::kOther) return;
        // Rows are counted before they are checked, so ones dropped below use up the limit too.
        // Past it the row is skipped but parsing goes on, and the other tables are still read in
        // full.
        if (++rows[table] > kMaxHostDatabaseRows) {
            static const char* names[] = {"", "SR", "VDI", "VBD", "VM"};
            fullTables.insert(names[int(table)]);
            return;
        }
        std::string ref = Field(attributes, "ref");
        switch (table) {
            case Table::kVm: {
                VmRow& vm = vms[ref];
                vm = {Field(attributes, "name__label"), Field(attributes, "is_control_domain") == "true"};
                // A VM without a label is listed under its uuid.
                if (vm.name.empty()) vm.name = Field(attributes, "uuid");
                break;
            }
            case Table::kVbd: {
                std::string vdi = Field(attributes, "VDI"), vm = Field(attributes, "VM");
                // A link with either end missing joins nothing, so it isn't stored.
                if (!IsNullRef(vdi) && !IsNullRef(vm)) vbds.emplace_back(std::move(vdi), std::move(vm));
                break;
            }
            case Table::kVdi: {
                std::string uuid = Field(attributes, "uuid");
                // Tested before vdis[ref], which would otherwise create an empty entry for a
                // rejected row.
                if (!IsWellFormedUuid(uuid) || IsNullRef(ref)) break;
                VdiRow& vdi = vdis[ref];
                vdi.uuid = UuidKey(uuid);
                vdi.names.label = Field(attributes, "name__label");
                vdi.names.description = Field(attributes, "name__description");
                std::string snapshot = Field(attributes, "is_a_snapshot");
                // Only the two exact words set the member; any other text leaves it as it was.
                if (snapshot == "true" || snapshot == "false") vdi.names.snapshot = snapshot == "true";
                vdi.snapshotOfRef = Field(attributes, "snapshot_of");
                vdi.names.snapshotTime = Field(attributes, "snapshot_time");
                vdi.names.virtualSize = DecimalOrZero(Field(attributes, "virtual_size"));
                break;
            }
            case Table::kSr: {
                std::string uuid = Field(attributes, "uuid");
                if (IsWellFormedUuid(uuid))
                    repositories[UuidKey(uuid)] = {Field(attributes, "name__label"), Field(attributes, "name__description"), {}};
                break;
            }
            case Table::kOther: break;
        }
    }

    static void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* s = static_cast<State*>(data);
        // The root is depth 1, a table 2 and a row 3, so a "row" nested any deeper is ignored.
        ++s->depth;
        if (s->depth == 1) {
            s->sawDatabase = std::strcmp(name, "database") == 0;  // otherwise nothing below it is read
        } else if (!s->sawDatabase) {
        } else if (s->depth == 2 && std::strcmp(name, "table") == 0) {
            std::string table = Field(attributes, "name");
            s->table = table == "SR" ? Table::kSr : table == "VDI" ? Table::kVdi : table == "VBD" ? Table::kVbd
                     : table == "VM" ? Table::kVm : Table::kOther;
        } else if (s->depth == 3 && std::strcmp(name, "row") == 0) {
            s->Row(attributes);
        }
    }

    static void XMLCALL End(void* data, const XML_Char*) {
        auto* s = static_cast<State*>(data);
        // Cleared while depth is still 2, so that rows under a following element that isn't a
        // table aren't taken for this table's.
        if (s->depth == 2) s->table = Table::kOther;
        --s->depth;
    }

    // A host's database has no document type: one that declares any (and with it,
    // entities to expand) is not read.
    static void XMLCALL Doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(data)->Stop("it has a document type declaration, which a host's database never has");
    }
};

HostDatabaseReader::HostDatabaseReader() : state_(std::make_unique<State>()) {
    // Naming the encoding here overrides whatever the document declares.
    state_->parser = XML_ParserCreate("UTF-8");
    if (!state_->parser) {
        state_->problem = "no memory for an XML reader";
        return;
    }
    XML_SetUserData(state_->parser, state_.get());
    XML_SetElementHandler(state_->parser, State::Start, State::End);
    XML_SetStartDoctypeDeclHandler(state_->parser, State::Doctype);
    XML_SetParamEntityParsing(state_->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

HostDatabaseReader::~HostDatabaseReader() {
    if (state_->parser) XML_ParserFree(state_->parser);
}

bool HostDatabaseReader::Feed(std::string_view piece) {
    State& s = *state_;
    if (!s.problem.empty() || !s.parser) return false;
    while (!piece.empty()) {
        // XML_Parse takes its length as an int, so a larger piece goes in steps of 1 GiB.
        int n = int(std::min<size_t>(piece.size(), 1 << 30));
        if (XML_Parse(s.parser, piece.data(), n, XML_FALSE) != XML_STATUS_OK) break;
        piece.remove_prefix(size_t(n));
    }
    if (s.problem.empty() && XML_GetErrorCode(s.parser) != XML_ERROR_NONE)
        s.problem = std::string("it is not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(s.parser)) +
                    " at byte " + std::to_string(XML_GetCurrentByteIndex(s.parser)) + ")";
    return s.problem.empty();
}

HostDatabase HostDatabaseReader::Finish() {
    State& s = *state_;
    HostDatabase db;
    // The empty final call tells expat that the input has ended, which is how a file cut off
    // inside an element is found out.
    if (s.problem.empty() && s.parser && XML_Parse(s.parser, "", 0, XML_TRUE) != XML_STATUS_OK)
        s.problem = std::string("it is not well-formed XML (") + XML_ErrorString(XML_GetErrorCode(s.parser)) +
                    " at byte " + std::to_string(XML_GetCurrentByteIndex(s.parser)) + ")";
    if (s.problem.empty() && !s.sawDatabase) s.problem = "it holds no <database> element";
    if (!s.problem.empty()) {
        db.problem = s.problem;
        return db;
    }
    for (const std::string& table : s.fullTables)
        db.notes.push_back("only the first " + std::to_string(kMaxHostDatabaseRows) + " rows of its " + table +
                           " table were read");
    // A set, so a VM linked twice to one disk is named once, and the names come out sorted.
    std::map<std::string, std::set<std::string>> users;  // VDI reference -> VM names
    for (const auto& [vdiRef, vmRef] : s.vbds) {
        auto vm = s.vms.find(vmRef);
        if (vm == s.vms.end() || vm->second.controlDomain) continue;  // dom0's own disks
        users[vdiRef].insert(vm->second.name);
    }
    for (auto& [ref, vdi] : s.vdis) {
        // An origin whose row wasn't kept leaves snapshotOf unset.
        if (auto of = s.vdis.find(vdi.snapshotOfRef); !IsNullRef(vdi.snapshotOfRef) && of != s.vdis.end())
            vdi.names.snapshotOf = of->second.uuid;
        if (auto u = users.find(ref); u != users.end()) vdi.names.vms.assign(u->second.begin(), u->second.end());
        // Rekeyed from reference to uuid; if two references share a uuid, the later in reference
        // order wins.
        db.disks[vdi.uuid] = vdi.names;
    }
    // Moved out, and expat has already been told of the end, so Finish is good for one call per
    // reader.
    db.repositories = std::move(s.repositories);
    return db;
}

HostDatabase ParseHostDatabase(std::string_view xml) {
    // The size limit is applied here on the whole text; Feed keeps no running total.
    if (xml.size() > kMaxHostDatabaseBytes) {
        HostDatabase db;
        db.problem = "it is larger than 256 MiB";
        return db;
    }
    HostDatabaseReader reader;
    // The result can be ignored: a failure stays in the reader's state and Finish reports it.
    reader.Feed(xml);
    return reader.Finish();
}

}  // namespace corvanta
