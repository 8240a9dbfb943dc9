#pragma once

#include <fmt/format.h>

#include <string_view>

namespace brenvik::common {

// Writes one line to standard error, prefixed with the local date and time
// ("2026/12/16 01:24:18 "). Thread-safe: one write per line.
void LogLine(std::string_view message);

template <typename... Args>
void Log(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace brenvik::common
