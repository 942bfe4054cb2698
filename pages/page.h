#pragma once
// An information page as plain data: groups of caption/value/description rows,
// with at most one nested group placed among a group's rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

struct PageRow {
    std::string caption;
    std::string value;
    std::string description;
    std::optional<uint64_t> number;   // the number the value shows, for machine-readable output
    std::optional<uint64_t> sectors;  // for sizes: the count of 512-byte sectors
};

struct PageGroup;

// One entry of a group, in display order: a row or a nested group.
struct PageEntry {
    PageRow row;
    std::shared_ptr<PageGroup> group;  // set for a nested group
};

struct PageGroup {
    std::string name;
    std::vector<PageEntry> entries;

    PageGroup& Row(std::string caption, std::string value, std::string description,
                   std::optional<uint64_t> number = std::nullopt, std::optional<uint64_t> sectors = std::nullopt);
    // A row of the host's own text (a name, a description): shown whole, never cut.
    PageGroup& WholeRow(std::string caption, std::string value, std::string description);
    PageGroup& Nested(std::string name);
};

struct Page {
    std::vector<PageGroup> groups;
};

}  // namespace corvanta
