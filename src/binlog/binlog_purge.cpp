/*
 * Lists the numbered files of a log directory and deletes a run of the oldest, chosen by a target
 * name, a cutoff time or a configured age. Each purge takes one process-wide mutex, lists the
 * directory afresh, counts how many leading files the request covers, caps that count so the
 * newest stay, and hands it to one removal routine. The same mutex guards the expiry settings, so
 * they cannot change during a purge. The datetime parser shares no state with the rest; it yields
 * Unix seconds, the unit of the cutoff.
 */
#include "binlog/binlog_purge.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <utility>

#include "binlog/binlog_format.h"
#include "common/logger.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using common::Error;
using common::ErrorKind;
using common::Status;

// One purge at a time: two purges (or a purge and the expiry a rotation
// runs) would otherwise each count the other's removals.
std::mutex& PurgeMutex() {
  static std::mutex mu;
  return mu;
}

// Test hook: BRENVIK_TEST_PURGE_KILL_AFTER=n kills the process (as kill -9
// does) once a purge has removed n files, before the directory is synced.
void KillAfterRemovalsForTests(size_t removed) {
  // Read from the environment once, at the first removal; later changes to the variable have no
  // effect.
  static const char* const after = std::getenv("BRENVIK_TEST_PURGE_KILL_AFTER");
  if (after != nullptr && removed == std::strtoull(after, nullptr, 10)) ::kill(::getpid(), SIGKILL);
}

// Guarded by PurgeMutex. The defaults, an empty directory and 0 seconds, mean that nothing
// expires.
struct Expiry {
  std::string dir;
  int64_t seconds = 0;
};
Expiry& GlobalExpiry() {
  static Expiry expiry;
  return expiry;
}

// Removes files[0 .. count) oldest first, then syncs the directory once, so
// the names' removal is durable. A stop part way leaves the newer files: the
// log stays one unbroken run of numbers.
common::Result<PurgeOutcome> RemoveOldest(const std::string& dir,
                                          const std::vector<BinlogFileInfo>& files, size_t count,
                                          size_t asked) {
  PurgeOutcome out;
  // Callers pass a count from Removable, which never exceeds asked, so this cannot wrap. With 5
  // files and 4 asked for, 3 go and 1 is reported as kept.
  out.kept_for_recovery = asked - count;
  Status failed;
  for (size_t i = 0; i < count; ++i) {
    failed = platform::RemoveFile(platform::JoinPath(dir, files[i].name), files[i].name);
    if (!failed.ok()) break;
    ++out.removed;
    KillAfterRemovalsForTests(out.removed);
  }
  // Runs even when a removal failed part way: the files already gone still need logging and a
  // directory sync before the failure is returned.
  if (out.removed > 0) {
    common::Log("binary log: removed {} file(s), {} to {}", out.removed, files[0].name,
                files[out.removed - 1].name);
    RETURN_IF_ERROR_WRAP(platform::SyncDir(dir), "binary log files removed, directory not synced");
  }
  RETURN_IF_ERROR(failed);
  return out;
}

// How many of the oldest `wanted` files may go: never the newest
// kFilesRecoveryReads.
size_t Removable(size_t total, size_t wanted) {
  // The comparison comes first because size_t would wrap: with 1 file and 2 to keep, the limit
  // must be 0, not a huge number.
  const size_t limit = total > kFilesRecoveryReads ? total - kFilesRecoveryReads : 0;
  return std::min(limit, wanted);
}

// The caller must hold PurgeMutex. It is not recursive, so this cannot lock it itself.
common::Result<PurgeOutcome> PurgeBeforeLocked(const std::string& dir, int64_t unix_seconds) {
  ASSIGN_OR_RETURN(std::vector<BinlogFileInfo> files, ListBinlogFiles(dir));
  // Counts only the leading run of older files. With change times 10, 50, 20 and a cutoff of 30,
  // wanted is 1: the third file stays because the second does.
  size_t wanted = 0;
  while (wanted < files.size() && files[wanted].modified_unix < unix_seconds) ++wanted;
  return RemoveOldest(dir, files, Removable(files.size(), wanted), wanted);
}

}  // namespace

common::Result<std::vector<BinlogFileInfo>> ListBinlogFiles(const std::string& dir) {
  std::vector<BinlogFileInfo> out;
  if (!platform::Exists(dir)) return out;
  auto names = platform::ListDir(dir);
  if (!names.has_value()) return Error(names.error().Wrap("failed to list binlog directory"));
  for (const std::string& name : *names) {
    std::optional<uint64_t> number = ParseFileName(name);
    if (!number.has_value()) continue;
    struct stat st {};
    if (::stat(platform::JoinPath(dir, name).c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back(BinlogFileInfo{*number, name, static_cast<int64_t>(st.st_size),
                                 static_cast<int64_t>(st.st_mtime)});
  }
  // Callers take index 0 as the oldest file and remove from there, so the order must follow the
  // number, whatever order the directory gave.
  std::sort(out.begin(), out.end(),
            [](const BinlogFileInfo& a, const BinlogFileInfo& b) { return a.number < b.number; });
  return out;
}

common::Result<PurgeOutcome> PurgeBinlogTo(const std::string& dir, std::string_view name) {
  std::lock_guard<std::mutex> lock(PurgeMutex());
  ASSIGN_OR_RETURN(std::vector<BinlogFileInfo> files, ListBinlogFiles(dir));
  // files.size() stands for not found. Otherwise the index equals the number of files older than
  // the target, so the target itself stays; naming the oldest file removes nothing.
  size_t target = files.size();
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].name == name) target = i;
  }
  if (target == files.size()) {
    return Error(ErrorKind::kLogNotInIndex, "Target log not found in binlog index");
  }
  return RemoveOldest(dir, files, Removable(files.size(), target), target);
}

common::Result<PurgeOutcome> PurgeBinlogBefore(const std::string& dir, int64_t unix_seconds) {
  std::lock_guard<std::mutex> lock(PurgeMutex());
  return PurgeBeforeLocked(dir, unix_seconds);
}

void SetBinlogExpiry(std::string dir, int64_t expire_seconds) {
  std::lock_guard<std::mutex> lock(PurgeMutex());
  GlobalExpiry() = Expiry{std::move(dir), expire_seconds};
}

Status PurgeExpiredBinlogs() {
  std::lock_guard<std::mutex> lock(PurgeMutex());
  const Expiry& expiry = GlobalExpiry();
  if (expiry.dir.empty() || expiry.seconds <= 0) return Status::OK();
  // Wall-clock time, since it is compared with file modification times in Unix seconds. At 1000000
  // with an expiry of 86400, the cutoff is 913600.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto purged = PurgeBeforeLocked(expiry.dir, now - expiry.seconds);
  if (!purged.has_value()) return purged.error().Wrap("expired binary log files not removed");
  return Status::OK();
}

// Works as a cursor: number and expect both advance pos through the text, so the order of the
// calls is the grammar.
std::optional<int64_t> ParsePurgeDatetime(std::string_view text) {
  size_t pos = 0;
  // Takes digits up to max_digits and leaves any further ones for the next step to refuse. At most
  // 6 are asked for, so the int cannot overflow.
  auto number = [&](size_t min_digits, size_t max_digits) -> std::optional<int> {
    size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos - start < min_digits) return std::nullopt;
    return value;
  };
  auto expect = [&](char c) {
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  std::tm tm{};
  std::optional<int> year = number(4, 4);
  if (!year || !expect('-')) return std::nullopt;
  std::optional<int> month = number(1, 2);
  if (!month || !expect('-')) return std::nullopt;
  std::optional<int> day = number(1, 2);
  if (!day) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  // Once a separator is read, hour and minute are required: a date with a trailing space is
  // refused.
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    ++pos;
    std::optional<int> h = number(1, 2);
    if (!h || !expect(':')) return std::nullopt;
    std::optional<int> m = number(1, 2);
    if (!m) return std::nullopt;
    hour = *h;
    minute = *m;
    if (expect(':')) {
      std::optional<int> s = number(1, 2);
      if (!s) return std::nullopt;
      second = *s;
      // The fraction's digits are read only to move past them. A seventh digit stays unread and
      // fails the end-of-text check below.
      if (expect('.') && !number(1, 6)) return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies at that local time.
  tm.tm_isdst = -1;
  // mktime normalizes tm in place, so the fields asked for are kept to compare. 2023-02-30 comes
  // back as March 2 and is refused.
  const std::tm asked = tm;
  const std::time_t t = std::mktime(&tm);
  // mktime moves a day past the month's end into the next month.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != asked.tm_mday ||
      tm.tm_mon != asked.tm_mon) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

}  // namespace brenvik::binlog
