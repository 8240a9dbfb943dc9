/*
 * Looks for a statement's exact text in the log from a given place on. HoldsQueryFrom picks the
 * files by number and builds the USE text to compare with; HoldsQueryIn then walks one file's
 * event headers and tracks whether the wanted database is current. That tracking starts afresh in
 * each file.
 */
#include "binlog/query_search.h"

#include <algorithm>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "binlog/binlog_format.h"
#include "binlog/binlog_manager.h"
#include "platform/fs.h"

namespace brenvik::binlog {
namespace {

using common::ErrorKind;
using common::Result;
using common::Status;

// USE events are short; a longer query event is never one.
constexpr size_t kMaxUseLength = 3 * 64 + 8;

Result<bool> HoldsQueryIn(const std::string& path, uint64_t from, std::string_view use,
                          std::string_view text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return common::Error(ErrorKind::kIo, fmt::format("cannot open binary log file {}", path));
  }
  in.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  // Without a USE in this file yet the replay has no database.
  bool in_database = use.empty();
  // Starts at 0 even when `from` is further on: a USE before `from` can set the database for the
  // events after it.
  uint64_t at = 0;
  std::string header(kEventHeaderSize, '\0');
  std::string payload;
  while (at + kEventHeaderSize <= size) {
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(header.data(), static_cast<std::streamsize>(header.size()))) break;
    const EventHeader h = DecodeEventHeader(header);
    if (h.timestamp == 0 && h.type == 0 && h.server_id == 0 && h.payload_length == 0) break;
    const uint64_t end = at + kEventHeaderSize + h.payload_length;
    if (end > size) break;
    const bool query = h.type == static_cast<uint32_t>(BinlogEventType::kQuery);
    // "USE `" alone takes 5 bytes, so with kMaxUseLength at 200 only query payloads of 6 to 200
    // bytes are read as a possible USE.
    const bool maybe_use = query && h.payload_length <= kMaxUseLength && h.payload_length >= 6;
    const bool maybe_ours = query && at >= from && h.payload_length == text.size();
    if (maybe_use || maybe_ours) {
      payload.resize(h.payload_length);
      if (!in.read(payload.data(), static_cast<std::streamsize>(payload.size()))) {
        return common::Error(ErrorKind::kIo, fmt::format("cannot read binary log file {}", path));
      }
      // Tested before the USE below takes effect, so a searched text that is itself a USE is
      // judged by the database current before it.
      if (maybe_ours && payload == text && in_database) return true;
      if (maybe_use && payload.starts_with("USE `")) in_database = use.empty() || payload == use;
    }
    at = end;
  }
  // A short read sets only eofbit and failbit, so it counts as the file's end, not as an error.
  if (in.bad()) {
    return common::Error(ErrorKind::kIo, fmt::format("cannot read binary log file {}", path));
  }
  return false;
}

}  // namespace

Result<bool> HoldsQueryFrom(const std::string& dir, uint64_t file, uint64_t offset,
                            std::string_view database, std::string_view text) {
  if (!platform::Exists(dir)) return false;
  ASSIGN_OR_RETURN(std::vector<std::string> names, platform::ListDir(dir));
  std::vector<uint64_t> numbers;
  for (const std::string& name : names) {
    if (std::optional<uint64_t> n = ParseFileName(name); n && *n >= file) numbers.push_back(*n);
  }
  std::ranges::sort(numbers);
  const std::string use = database.empty() ? std::string() : UseStatement(database);
  for (uint64_t n : numbers) {
    // With `file` 7 and `offset` 500, file 7 matches from byte 500 on and file 8 from its start.
    ASSIGN_OR_RETURN(bool found, HoldsQueryIn(platform::JoinPath(dir, GenerateFileName(n)),
                                              n == file ? offset : 0, use, text));
    if (found) return true;
  }
  return false;
}

}  // namespace brenvik::binlog
