/*
 * Walks a page's nested groups recursively, writing indented text into one shared string or
 * building JSON values. Text passes through SafeText, JSON strings through ValidUtf8. Only the
 * JSON carries a row's description, number and sectors.
 */
#include "cli/page_output.h"

#include "storage/safe_text.h"

namespace corvanta::cli {

namespace {

void AppendGroup(const PageGroup& group, int depth, std::string& out) {
    std::string indent(size_t(depth) * 2, ' ');
    out += indent + SafeText(group.name) + "\n";
    // Entries keep their order, nested groups included: at depth 1 the group's name gets two
    // spaces and its rows four.
    for (const auto& e : group.entries) {
        if (e.group) AppendGroup(*e.group, depth + 1, out);
        else out += indent + "  " + SafeText(e.row.caption) + ": " + SafeText(e.row.value) + "\n";
    }
}

Json::Value GroupJson(const PageGroup& group) {
    Json::Value g(Json::objectValue);
    g["name"] = ValidUtf8(group.name);
    // Rows and nested groups go to separate arrays, so their order relative to each other is lost.
    Json::Value rows(Json::arrayValue), groups(Json::arrayValue);
    for (const auto& e : group.entries) {
        if (e.group) {
            groups.append(GroupJson(*e.group));
            continue;
        }
        Json::Value r(Json::objectValue);
        r["caption"] = ValidUtf8(e.row.caption);
        r["value"] = ValidUtf8(e.row.value);
        r["description"] = ValidUtf8(e.row.description);
        // A zero is still written; only an unset value leaves out its key.
        if (e.row.number) r["number"] = Json::UInt64(*e.row.number);
        if (e.row.sectors) r["sectors"] = Json::UInt64(*e.row.sectors);
        rows.append(r);
    }
    g["rows"] = rows;
    g["groups"] = groups;
    return g;
}

}  // namespace

std::string PageText(const Page& page) {
    std::string out;
    for (const auto& g : page.groups) AppendGroup(g, 0, out);
    return out;
}

Json::Value PageJson(const Page& page) {
    Json::Value groups(Json::arrayValue);
    for (const auto& g : page.groups) groups.append(GroupJson(g));
    Json::Value root(Json::objectValue);
    root["groups"] = groups;
    return root;
}

}  // namespace corvanta::cli
