#pragma once
// Names of partition types: MBR type bytes, and GPT type GUIDs.

#include <array>
#include <cstdint>

#include "storage/records.h"

namespace corvanta {

// 256 names indexed by the MBR type byte; unnamed bytes read "unused".
extern const std::array<const char*, 256> PartitionTypeNames;

// A GUID written as text (0FC63DAF-8483-…) in the byte order a GPT stores it:
// the first three fields little-endian, the rest as written.
Guid16 StoredGuid(const char* text);

// Name of a GPT partition type GUID (as stored on disk), "GPT" for unknown ones.
const char* GptTypeName(const Guid16& storedGuid);

// The type text shown for a partition: its GUID's name when it came from a GPT,
// else the name of its type byte.
const char* PartitionTypeText(const PartitionEntry& entry);

}  // namespace corvanta
