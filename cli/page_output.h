#pragma once
// An information page as text (group names, "  Caption: value" rows, nested groups
// indented two more spaces) or as JSON.

#include <string>

#include <json/value.h>

#include "pages/page.h"

namespace corvanta::cli {

std::string PageText(const Page& page);
Json::Value PageJson(const Page& page);

}  // namespace corvanta::cli
