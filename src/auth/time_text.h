#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wall_clock.h"

// RFC 3339 texts of the accounts file's times.
namespace brenvik::auth {

// "YYYY-MM-DDTHH:MM:SS[.fraction]Z|±HH:MM" for `when` shown at `offset` from
// UTC: the fraction to nanoseconds with trailing zeros dropped (none when
// zero), "Z" for a zero offset. Seconds of the offset are dropped.
std::string FormatTime(platform::WallTime when, std::chrono::seconds offset);

// FormatTime at the process's local offset for `when`.
std::string FormatLocalTime(platform::WallTime when);

// Parses the form FormatTime writes (1 to 9 fraction digits). std::nullopt
// for anything else, including out-of-range fields.
std::optional<platform::WallTime> ParseTime(std::string_view text);

}  // namespace brenvik::auth
