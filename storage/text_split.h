#pragma once
// Splitting a text at one separator character, empty pieces kept; the folder part
// of a path.

#include <string>
#include <vector>

namespace corvanta {

inline std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The folder of `path`: "." for a bare name, "/" for a name in the root.
inline std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace corvanta
