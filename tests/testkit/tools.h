#pragma once
// Running the real tools that produce test inputs (sgdisk, sfdisk, qemu-img, mkfs.ext4)
// and our own executables.

#include <string>
#include <vector>

#include <json/value.h>

namespace corvanta::testkit {

struct CommandResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv (no shell); stdin from `input`.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                  const std::vector<std::string>& extraEnv = {});

// Runs argv and fails the current test (ASSERT-style throw) unless it exits 0.
void MustRun(const std::vector<std::string>& argv, const std::string& input = "");

std::string Fixture(const std::string& relative);
// Parses JSON text (failing the current test when it does not parse).
Json::Value ParseJson(const std::string& text);
std::string Golden(const std::string& name);
std::string Binary(const std::string& name);

}  // namespace corvanta::testkit
