#include "export/sibling_report.h"

#include <algorithm>
#include <string_view>

namespace corvanta {

namespace {

// "quorrel: text" → "text"; a line without a program's prefix stays as it is.
std::string WithoutProgram(const std::string& line) {
    for (std::string_view prefix : {"quorrel: ", "stennix: ", "corvanta-cli: "})
        if (line.starts_with(prefix)) return line.substr(prefix.size());
    return line;
}

}  // namespace

void TakeSiblingLine(SiblingReport& report, const std::string& line) {
    const std::string text = WithoutProgram(line);
    const std::string keptAs = "kept as ";
    if (size_t at = text.find(keptAs); at != std::string::npos) {
        std::string partial = text.substr(at + keptAs.size());
        if (size_t end = partial.find("; "); end != std::string::npos) partial.resize(end);
        if (std::find(report.partials.begin(), report.partials.end(), partial) == report.partials.end())
            report.partials.push_back(partial);
    }
    if (text.find("bitmap") != std::string::npos || text.find("parent not found") != std::string::npos ||
        text.find("parent was not found") != std::string::npos) {
        report.notes.push_back(text);
        return;
    }
    if (!report.reason.empty()) return;
    if (text.starts_with("cannot ") || text.starts_with("refusing ")) {
        report.reason = text;
        return;
    }
    const std::string clause = text.substr(0, text.find("; "));
    // "PATH: cannot write: No space left on device": the system's words, about PATH.
    size_t cannot = clause.find(": cannot ");
    if (cannot == std::string::npos) return;
    size_t words = clause.rfind(": ");
    report.reason = words > cannot ? clause.substr(words + 2) : clause.substr(cannot + 2);
    report.reasonPath = clause.substr(0, cannot);
    // The file it wrote into is the output's .partial: the output is named.
    const std::string_view suffix = ".partial";
    if (report.reasonPath.ends_with(suffix)) report.reasonPath.resize(report.reasonPath.size() - suffix.size());
}

}  // namespace corvanta
