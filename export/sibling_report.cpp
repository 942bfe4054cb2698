#include "export/sibling_report.h"

#include <algorithm>

namespace corvanta {

namespace {

// "quorrel: text" → "text"; a line without a program's prefix stays as it is.
std::string WithoutProgram(const std::string& line) {
    for (const char* program : {"quorrel: ", "stennix: ", "corvanta-cli: "}) {
        std::string prefix = program;
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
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
    if (text.compare(0, 7, "cannot ") == 0 || text.compare(0, 9, "refusing ") == 0) {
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
    const std::string suffix = ".partial";
    if (report.reasonPath.size() > suffix.size() &&
        report.reasonPath.compare(report.reasonPath.size() - suffix.size(), suffix.size(), suffix) == 0)
        report.reasonPath.resize(report.reasonPath.size() - suffix.size());
}

}  // namespace corvanta
