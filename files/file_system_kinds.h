#pragma once
// The file system readers behind GuestFileSystem, one per library.

#include <memory>
#include <string>

#include "files/guest_file_system.h"

namespace corvanta {

std::unique_ptr<GuestFileSystem> OpenExtFileSystem(std::shared_ptr<Drive> drive, std::string& why);
std::unique_ptr<GuestFileSystem> OpenTskFileSystem(std::shared_ptr<Drive> drive, std::string& why);
std::unique_ptr<GuestFileSystem> OpenXfsFileSystem(std::shared_ptr<Drive> drive, std::string& why);

}  // namespace corvanta
