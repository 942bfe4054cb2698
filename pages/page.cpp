#include "pages/page.h"

namespace corvanta {

namespace {
// A value is shown from a 100-character buffer; the cut never splits a UTF-8
// character (a continuation byte is 10xxxxxx).
std::string Cut(std::string value) {
    if (value.size() <= 99) return value;
    size_t end = 99;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    value.resize(end);
    return value;
}
}  // namespace

PageGroup& PageGroup::Row(std::string caption, std::string value, std::string description,
                          std::optional<uint64_t> number, std::optional<uint64_t> sectors) {
    entries.push_back({{std::move(caption), Cut(std::move(value)), std::move(description), number, sectors}, nullptr});
    return *this;
}

PageGroup& PageGroup::WholeRow(std::string caption, std::string value, std::string description) {
    entries.push_back({{std::move(caption), std::move(value), std::move(description), {}, {}}, nullptr});
    return *this;
}

PageGroup& PageGroup::Nested(std::string groupName) {
    auto nested = std::make_shared<PageGroup>();
    nested->name = std::move(groupName);
    entries.push_back({{}, nested});
    return *nested;
}

}  // namespace corvanta
