/*
 * Turns AppSettings into one length-prefixed text and three 32-bit fields, and back. Nothing in
 * the file names a field, so reader and writer have to keep the same order. The reader collects
 * into a separate struct and hands it over only once the last field is in, so a file cut short
 * never gives a mix of stored and default values.
 */
#include "app/settings_file.h"

#include <fstream>
#include <vector>

namespace corvanta::app {

namespace {

bool ReadU32(std::istream& in, uint32_t& v) {
    unsigned char b[4];
    if (!in.read(reinterpret_cast<char*>(b), 4)) return false;
    // Built by shifts, so the host's byte order doesn't matter: bytes 32 00 00 00 (hex) give 50.
    v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

void WriteU32(std::ostream& out, uint32_t v) {
    char b[4] = {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24 & 0xFF)};
    out.write(b, 4);
}

}  // namespace

bool ReadSettingsFile(const std::string& path, const std::string& currentDirectory, AppSettings& settings) {
    AppSettings defaults;
    defaults.workingDirectory = currentDirectory.substr(0, kWorkingDirectoryLimit);
    // Set before the first early return, so that every failure below leaves usable values.
    settings = defaults;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    AppSettings read;
    uint32_t length = 0, labels = 0, locals = 0, maxOpened = 0;
    // The length is checked before it sizes the buffer, which therefore stays within 1023 bytes.
    if (!ReadU32(in, length) || length > kWorkingDirectoryLimit) return false;
    std::vector<char> text(length);
    if (length && !in.read(text.data(), length)) return false;
    if (!ReadU32(in, labels) || !ReadU32(in, locals) || !ReadU32(in, maxOpened)) return false;
    read.workingDirectory.assign(text.begin(), text.end());
    // The text ends at its first zero, as the fixed buffer it was written from did.
    read.workingDirectory.resize(read.workingDirectory.find('\0') == std::string::npos
                                     ? read.workingDirectory.size()
                                     : read.workingDirectory.find('\0'));
    read.showToolbarLabels = labels != 0;
    read.showLocalDrives = locals != 0;
    // Taken as signed: FF FF FF FF becomes -1, fails the range test and reads as 50.
    int32_t max = int32_t(maxOpened);
    read.maxOpenedStorages = max >= 1 && max <= kMaxOpenedStoragesLimit ? max : defaults.maxOpenedStorages;
    settings = read;
    return true;
}

bool WriteSettingsFile(const std::string& path, const AppSettings& s) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::string text = s.workingDirectory.substr(0, kWorkingDirectoryLimit);
    WriteU32(out, uint32_t(text.size()));
    out.write(text.data(), std::streamsize(text.size()));
    WriteU32(out, s.showToolbarLabels ? 1 : 0);
    WriteU32(out, s.showLocalDrives ? 1 : 0);
    WriteU32(out, uint32_t(s.maxOpenedStorages));
    // Pushes buffered bytes out now, so that a failed write shows in the stream's state returned
    // below.
    out.flush();
    return bool(out);
}

}  // namespace corvanta::app
