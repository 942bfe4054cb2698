#pragma once
// The small text rules of the host's own records: XML entities, the database's
// space protection, uuids and snapshot times. Everything here takes any bytes.

#include <optional>
#include <string>
#include <string_view>

#include "disks/volume_kinds.h"

namespace corvanta {

// &amp; &lt; &gt; &quot; &apos; &#N; &#xN; decoded; an entity that is cut off or
// unknown stays as text. Invalid UTF-8 becomes U+FFFD.
std::string DecodeEntities(std::string_view text);

// The database's space protection undone: "%." space, "%t" tab, "%n" line feed,
// "%r" carriage return, "%%" "%", "%_" two spaces; any other "%" stays.
std::string UndoSpaceProtection(std::string_view text);

// The text between "<tag>" and the next "</tag>"; none when either is missing.
std::optional<std::string_view> TagText(std::string_view region, std::string_view tag);

// "YYYYMMDDTHH:MM:SSZ" as "YYYY-MM-DD HH:MM:SS"; empty when malformed or at the
// epoch (1970-01-01, which the host writes for "never").
std::string SnapshotTimeText(std::string_view stamp);

}  // namespace corvanta
