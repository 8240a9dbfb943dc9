/*
 * Decides which names may become directory and file names, folds names to lookup keys and makes
 * the names of directories awaiting deletion. Both name checks rest on PathSafe, and their
 * messages pass the name through Printable, since a refused name can hold the very bytes that got
 * it refused.
 */
#include "metadata/names.h"

#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "storage/memory/aside.h"

namespace brenvik::metadata {
namespace {

using common::ErrorKind;
using common::Status;

constexpr size_t kMaxNameBytes = 64;

// Unprintable bytes shown as \xNN so a message never carries raw control
// bytes back to a client or a log.
std::string Printable(std::string_view name) {
  std::string out;
  // The limit counts raw bytes before escaping: a name of 130 bytes shows its first 128 and then
  // "...".
  for (char c : name.substr(0, 2 * kMaxNameBytes)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      out.push_back(c);
    }
  }
  if (name.size() > 2 * kMaxNameBytes) out += "...";
  return out;
}

bool PathSafe(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > kMaxNameBytes) return false;
  // A trailing space would be lost by clients and tools that trim names.
  if (name.back() == ' ') return false;
  for (char c : name) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and
    // would be refused as a control byte.
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Only A to Z change, whatever the locale, so names that differ in the case of an accented letter
// remain different keys.
std::string LowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Status CheckDatabaseName(std::string_view name) {
  if (PathSafe(name) && !name.starts_with(kTrashPrefix)) return Status::OK();
  return Status(ErrorKind::kWrongDatabaseName,
                fmt::format("Incorrect database name '{}'", Printable(name)));
}

Status CheckTableName(std::string_view name) {
  if (PathSafe(name)) return Status::OK();
  return Status(ErrorKind::kWrongTableName,
                fmt::format("Incorrect table name '{}'", Printable(name)));
}

bool IsReservedDatabase(std::string_view name) {
  const std::string key = LowerName(name);
  return key == kInformationSchema || key == kMysqlSchema || key == kAuthDir ||
         key == kTempFilesDir || key == storage::memory::kAsideDirName;
}

Status DatabaseAccessDenied(std::string_view name, std::string_view user,
                            std::string_view host) {
  if (user.empty()) {
    return Status(ErrorKind::kDbAccessDenied,
                  fmt::format("Access denied to database '{}'", Printable(name)));
  }
  return Status(ErrorKind::kDbAccessDenied,
                fmt::format("Access denied for user '{}'@'{}' to database '{}'", Printable(user),
                            Printable(host), Printable(name)));
}

std::string TrashName(std::string_view name) {
  static std::atomic<uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // The counter separates calls that read the same time, and the time separates runs, as the
  // counter restarts at 0. For "shop" at 255 ns with counter 0 the result is "#trash#shop#ff-0".
  return fmt::format("{}{}#{:x}-{}", kTrashPrefix, name, nanos, counter.fetch_add(1));
}

}  // namespace brenvik::metadata
