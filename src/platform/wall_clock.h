#pragma once

#include <chrono>
#include <string>

// The wall clock and the process's local time zone.
namespace brenvik::platform {

using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The current wall-clock time, nanosecond resolution.
WallTime WallClockNow();

// The offset of the process's local time zone from UTC at `when` (daylight
// saving included). Zero when the zone cannot be determined.
std::chrono::seconds LocalUtcOffset(WallTime when);

// The abbreviation of the process's local time zone now ("UTC", "CET"), as
// the host's zone settings name it; "UTC" when it cannot be determined.
std::string LocalTimeZoneName();

}  // namespace brenvik::platform
