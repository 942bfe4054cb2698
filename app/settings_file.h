#pragma once
// "settings.dat": the desktop program's four settings, byte-exact, little-endian:
// L, L characters of working directory, show toolbar labels, show local drives,
// max opened storages. No Qt here, so that the format is tested without a window.

#include <cstdint>
#include <string>

namespace corvanta::app {

struct AppSettings {
    std::string workingDirectory;  // at most 1023 characters
    int32_t showToolbarLabels = 1;
    int32_t showLocalDrives = 1;
    int32_t maxOpenedStorages = 50;
};

inline constexpr size_t kWorkingDirectoryLimit = 1023;
inline constexpr int32_t kMaxOpenedStoragesLimit = 1024;

// Reads the file. False when it cannot be opened, or its length field is 1024 or
// more, or it ends before its last field: `settings` then holds the defaults (the
// working directory is `currentDirectory`). A max opened storages outside
// 1..1024 reads as the default 50, that value alone.
bool ReadSettingsFile(const std::string& path, const std::string& currentDirectory, AppSettings& settings);

// Writes the file anew (booleans as 0 or 1). False when it cannot be written.
bool WriteSettingsFile(const std::string& path, const AppSettings& settings);

}  // namespace corvanta::app
