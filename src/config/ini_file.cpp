/*
 * Turns INI text into a map of lower-case "section.key" names and reads typed values from it,
 * falling back to registered defaults. `Parse` checks the raw lines first, lets the inih reader
 * fill `values_` through `OnEntry`, then scans the text again for line numbers, which the reader's
 * callback is not given. Those numbers serve the messages of `KeyError` and `CheckKnown`; the
 * values come from the reader alone. Unknown keys do not fail `Parse`: the caller has to ask
 * `CheckKnown`.
 */
#include "config/ini_file.h"

#include "common/ascii.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace brenvik::config {
namespace {

using common::Error;
using common::ErrorKind;

// The INI reader reads each line into a fixed buffer of this many bytes,
// newline and terminator included; longer lines would be split silently.
constexpr size_t kReaderLineBuffer = 200;
// 198 characters, leaving room for the newline and the terminator. A carriage return counts as one
// of them, since only '\n' ends a line in `CheckLines`.
constexpr size_t kMaxLineLength = kReaderLineBuffer - 2;

// The casts matter: `std::isspace` is undefined for negative values, which bytes above 0x7F would
// be where char is signed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

common::Status CheckLines(std::string_view text) {
  // The reader gets a C string and would stop at the first NUL, silently losing the settings
  // behind it.
  if (text.find('\0') != std::string_view::npos) {
    return common::Status(ErrorKind::kInvalidArgument, "file holds a NUL byte");
  }
  size_t line = 1;
  size_t start = 0;
  // With `<=` the empty piece after a final newline is visited too; `start` then becomes size + 1
  // and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start > kMaxLineLength) {
      return common::Status(ErrorKind::kInvalidArgument,
                            fmt::format("line {}: longer than {} characters", line,
                                        kMaxLineLength));
    }
    start = end + 1;
    ++line;
  }
  return common::Status::OK();
}

// The line of every "name = value" (or "name: value") line of `text`, by
// normalised "section.name", the last one for a name given twice, as the
// INI reader keeps the last value. Only for messages: the reader itself
// decides what the values are.
struct LineEntry {
  std::string name;
  bool section = false;
  size_t line = 0;
};

std::vector<LineEntry> Entries(std::string_view text) {
  std::vector<LineEntry> entries;
  std::string section;
  size_t line = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    std::string_view s = Trim(text.substr(start, end - start));
    start = end + 1;
    if (s.empty() || s.front() == ';' || s.front() == '#') continue;
    if (s.front() == '[') {
      size_t close = s.find(']');
      // For "[ha]" `close` is 3, so two characters are taken. Without a bracket the rest of the
      // line is the name.
      section = common::ToLowerAscii(Trim(s.substr(1, close == s.npos ? s.npos : close - 1)));
      entries.push_back({section, true, line});
      continue;
    }
    // The earlier of the two separators wins, so a value may hold the other one.
    size_t sep = s.find_first_of("=:");
    if (sep == std::string_view::npos) continue;
    std::string key = common::ToLowerAscii(Trim(s.substr(0, sep)));
    // A key before any section is filed as ".key", which names no known key.
    entries.push_back({section + "." + key, false, line});
  }
  return entries;
}

}  // namespace

common::Result<IniFile> IniFile::Parse(std::string_view text) {
  // Must come before the reader runs, which would not report an overlong line as such.
  RETURN_IF_ERROR(CheckLines(text));
  IniFile file;
  // The view need not end in a NUL, which the reader requires.
  std::string owned(text);
  int rc = ini_parse_string(owned.c_str(), &IniFile::OnEntry, &file);
  // A positive result is the number of the first bad line, a negative one a failure of the reader
  // itself.
  if (rc > 0) return Error(ErrorKind::kInvalidArgument, fmt::format("line {}: not INI", rc));
  if (rc < 0) return Error(ErrorKind::kInternal, "INI reader failed");
  for (LineEntry& e : Entries(text)) {
    // A later line overwrites an earlier one, matching the value that holds. This reads `e.name`,
    // so it must stay ahead of the move below.
    if (!e.section && !e.name.starts_with(".")) file.lines_[e.name] = e.line;
    file.entries_.push_back({std::move(e.name), e.section, e.line});
  }
  return file;
}

int IniFile::OnEntry(void* user, const char* section, const char* name, const char* value) {
  std::string_view sec = section;
  // Returning 0 would mean an error to the reader, so a dropped key returns 1 too. `entries_`
  // still records it for `CheckKnown`.
  if (sec.empty()) return 1;  // keys outside any section carry no setting
  auto* file = static_cast<IniFile*>(user);
  file->values_[common::ToLowerAscii(sec) + "." + common::ToLowerAscii(name)] = value;
  return 1;
}

std::string IniFile::Normalize(std::string_view key) { return common::ToLowerAscii(key); }

void IniFile::SetDefault(std::string_view key, std::string value) {
  defaults_[Normalize(key)] = std::move(value);
}

bool IniFile::IsSet(std::string_view key) const { return values_.contains(Normalize(key)); }

std::optional<std::string> IniFile::Lookup(std::string_view key) const {
  std::string k = Normalize(key);
  // File values go first, so even an empty value in the file hides the default.
  if (auto it = values_.find(k); it != values_.end()) return it->second;
  if (auto it = defaults_.find(k); it != defaults_.end()) return it->second;
  return std::nullopt;
}

std::string IniFile::GetString(std::string_view key) const { return Lookup(key).value_or(""); }

common::Result<int64_t> IniFile::GetInt(std::string_view key) const {
  std::optional<std::string> raw = Lookup(key);
  if (!raw) return 0;
  std::string_view text = Trim(*raw);
  // `std::from_chars` takes a minus sign but no plus: "+42" is read as "42".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "12ab" parses as 12 but stops at 'a' and is refused. A
  // value beyond 64 bits sets `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return Error(KeyError(key, fmt::format("not a 64-bit integer: \"{}\"", *raw)));
  }
  return value;
}

common::Result<bool> IniFile::GetBool(std::string_view key) const {
  std::optional<std::string> raw = Lookup(key);
  if (!raw) return false;
  std::string text = common::ToLowerAscii(Trim(*raw));
  if (text == "true" || text == "1" || text == "yes" || text == "on") return true;
  if (text == "false" || text == "0" || text == "no" || text == "off") return false;
  return Error(KeyError(key, fmt::format("not a boolean: \"{}\"", *raw)));
}

common::Status IniFile::KeyError(std::string_view key, std::string_view problem) const {
  std::string k = Normalize(key);
  // A default has no line to point at, so only keys set by the file get one.
  if (values_.contains(k)) {
    if (auto it = lines_.find(k); it != lines_.end()) {
      return common::Status(ErrorKind::kInvalidArgument,
                            fmt::format("line {}: {}: {}", it->second, key, problem));
    }
  }
  return common::Status(ErrorKind::kInvalidArgument, fmt::format("{}: {}", key, problem));
}

common::Status IniFile::CheckKnown(std::span<const std::string_view> known) const {
  auto known_key = [&](std::string_view name) {
    // Only the known key is normalised here, as `name` was lower-cased by `Entries`.
    return std::ranges::any_of(known, [&](std::string_view k) { return Normalize(k) == name; });
  };
  auto known_section = [&](std::string_view name) {
    return std::ranges::any_of(known, [&](std::string_view k) {
      std::string n = Normalize(k);
      // The dot must follow directly: "ha" fits "ha.priority", but "h" does not.
      return n.size() > name.size() && n.starts_with(name) && n[name.size()] == '.';
    });
  };
  // Entries are in file order, so the first offending line is the one reported.
  for (const Entry& e : entries_) {
    if (e.section) {
      if (!known_section(e.name)) {
        return common::Status(ErrorKind::kInvalidArgument,
                              fmt::format("line {}: [{}]: unknown section", e.line, e.name));
      }
    } else if (e.name.starts_with(".")) {
      // Tested before the unknown-key case, which would otherwise claim it; `substr(1)` removes
      // the leading dot from the message.
      return common::Status(
          ErrorKind::kInvalidArgument,
          fmt::format("line {}: {}: key outside any section", e.line, e.name.substr(1)));
    } else if (!known_key(e.name)) {
      return common::Status(ErrorKind::kInvalidArgument,
                            fmt::format("line {}: {}: unknown key", e.line, e.name));
    }
  }
  return common::Status::OK();
}

}  // namespace brenvik::config
