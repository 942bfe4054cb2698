#pragma once
// Running the real tools that produce test inputs (sgdisk, sfdisk, qemu-img, mkfs.ext4)
// and our own executables.

#include <cstdint>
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

// Starts argv in the background (standard error into `errFile` when given, else
// inherited) and returns its pid, or −1 when it could not be started.
int StartInBackground(const std::vector<std::string>& argv, const std::string& errFile = "");

// Runs argv and fails the current test (ASSERT-style throw) unless it exits 0.
void MustRun(const std::vector<std::string>& argv, const std::string& input = "");

// corvanta-cli with the disk as its one drive.
CommandResult RunCli(const std::string& disk, std::vector<std::string> args, const std::vector<std::string>& env = {});
// The raw virtual disk of a VHD file as qemu-img converts it (through `scratch`).
std::vector<uint8_t> QemuRaw(const std::string& vhd, const std::string& scratch);

std::string Fixture(const std::string& relative);
// Parses JSON text (failing the current test when it does not parse).
Json::Value ParseJson(const std::string& text);
std::string Golden(const std::string& name);
std::string Binary(const std::string& name);

}  // namespace corvanta::testkit
