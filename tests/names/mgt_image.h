/*
 * Builds the text of a metadata volume from pieces that the caller joins in order: one header
 * sector, three record sectors, then two sectors for each slot. Each piece is filled to whole
 * sectors, which puts the first slot at byte 2048 and the next ones 1024 bytes apart. Labels and
 * values go in unescaped, so a test that wants entities writes them itself.
 */
#pragma once
// Metadata volumes built in a test, sector by sector as the host lays them out.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvanta::testkit {

using Tags = std::vector<std::pair<std::string, std::string>>;

// This also cuts text that is longer than size, so content that outgrows its sector loses its end
// and never shifts what follows.
inline std::string Padded(std::string text, size_t size) {
    text.resize(size, ' ');
    return text;
}

inline std::string MgtHeader(uint64_t length, const std::string& magic = "XSSM") {
    // The length field is always ten characters wide: 3072 is followed by six spaces, and a longer
    // number keeps its first ten digits.
    return Padded(magic + ":" + Padded(std::to_string(length), 10) + ":2:0", 512);
}

inline std::string MgtRecord(const std::string& uuid, const std::string& label, const std::string& description) {
    return Padded("<?xml version=\"1.0\" ?><uuid>" + uuid + "</uuid><allocation>thick</allocation>", 512) +
           Padded("<name_label>" + label + "</name_label>", 512) +
           Padded("<name_description>" + description + "</name_description>", 512);
}

// One slot: names in its first sector, the other tags (in the order given) in its second.
inline std::string MgtSlot(const std::string& label, const std::string& description, const Tags& tags) {
    std::string second;
    for (const auto& [tag, value] : tags) second += "<" + tag + ">" + value + "</" + tag + ">";
    // The vdi element opens in the first sector and closes in the second, so half a slot is never
    // a complete element.
    return Padded("<vdi><name_label>" + label + "</name_label><name_description>" + description +
                      "</name_description>",
                  512) +
           Padded(second + "</vdi>", 512);
}

inline Tags VdiTags(const std::string& uuid, const std::string& snapshot = "0", const std::string& of = "",
                    const std::string& deleted = "0") {
    // Tests change entries by index, for instance snapshot_time at 3, so the order here matters.
    return {{"uuid", uuid},        {"is_a_snapshot", snapshot}, {"snapshot_of", of},
            {"snapshot_time", ""}, {"type", "user"},           {"vdi_type", "vhd"},
            {"read_only", "0"},    {"managed", "1"},           {"metadata_of_pool", ""},
            {"deleted", deleted}};
}

}  // namespace corvanta::testkit
