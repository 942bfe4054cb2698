#include "pages/page.h"

namespace corvanta {

namespace {
// A value is shown from a 100-character buffer.
std::string Cut(std::string value) {
    if (value.size() > 99) value.resize(99);
    return value;
}
}  // namespace

PageGroup& PageGroup::Row(std::string caption, std::string value, std::string description,
                          std::optional<uint64_t> number, std::optional<uint64_t> sectors) {
    entries.push_back({{std::move(caption), Cut(std::move(value)), std::move(description), number, sectors}, nullptr});
    return *this;
}

PageGroup& PageGroup::Nested(std::string groupName) {
    auto nested = std::make_shared<PageGroup>();
    nested->name = std::move(groupName);
    entries.push_back({{}, nested});
    return *nested;
}

}  // namespace corvanta
