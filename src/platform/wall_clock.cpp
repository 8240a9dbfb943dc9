/*
 * Reads the system clock and asks localtime_r which zone rules hold at a given moment, so offset
 * and name follow daylight saving.
 */
#include "platform/wall_clock.h"

#include <time.h>

namespace brenvik::platform {

WallTime WallClockNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::chrono::seconds LocalUtcOffset(WallTime when) {
  // Floor rounds toward the past: half a second before 1970 becomes -1, where a plain cast gives
  // 0.
  time_t secs = static_cast<time_t>(
      std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count());
  struct tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::string LocalTimeZoneName() {
  time_t secs = ::time(nullptr);
  struct tm local{};
  if (::localtime_r(&secs, &local) == nullptr || local.tm_zone == nullptr ||
      local.tm_zone[0] == '\0') {
    return "UTC";
  }
  return local.tm_zone;
}

}  // namespace brenvik::platform
