/*
 * Builds a timestamped line in memory first, then hands it to standard error in one piece.
 */
#include "common/logger.h"

#include <unistd.h>

#include <ctime>
#include <string>

namespace brenvik::common {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  line.push_back('\n');
  // One write(2) per line keeps lines from different threads whole.
  size_t off = 0;
  // A short write continues with the remaining bytes; a failed one drops the rest without telling
  // the caller.
  while (off < line.size()) {
    ssize_t w = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

}  // namespace brenvik::common
