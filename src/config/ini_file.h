#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "common/status.h"

namespace brenvik::config {

// One INI file read into memory, with a default registered per key.
// Keys are addressed as "section.key"; section and key names are matched
// without regard to letter case. Keys outside any section are dropped; of a
// key given twice the last value holds.
// A plain value: not synchronised; used by one thread while loading.
class IniFile {
 public:
  // Parses INI text. Fails with kInvalidArgument "line <n>: ..." when a
  // line is not INI, is longer than the reader takes (it would otherwise be
  // cut silently) or the text holds a NUL byte.
  static common::Result<IniFile> Parse(std::string_view text);

  // Registers the value used when the file lacks `key`.
  void SetDefault(std::string_view key, std::string value);

  // True when the file itself sets `key` (registered defaults do not count).
  bool IsSet(std::string_view key) const;

  // The file's text for `key`, else its registered default, else "".
  std::string GetString(std::string_view key) const;

  // `GetString` read as a decimal integer (white space trimmed). A missing
  // key with no default gives 0. Fails with kInvalidArgument naming the key
  // when the text is not an integer or does not fit in 64 bits.
  common::Result<int64_t> GetInt(std::string_view key) const;

  // `GetString` read as a boolean: true/false, 1/0, yes/no, on/off in any
  // letter case. A missing key with no default gives false. Fails with
  // kInvalidArgument naming the key for any other text.
  common::Result<bool> GetBool(std::string_view key) const;

  // The kInvalidArgument error of a value of `key` that the caller cannot
  // take: "line <n>: <key>: <problem>" when the file sets the key (the line
  // of the value that holds), "<key>: <problem>" for a default.
  common::Status KeyError(std::string_view key, std::string_view problem) const;

  // OK when every section and key of the file is one that `known` (keys as
  // "section.key", any letter case) names or lies in; else kInvalidArgument
  // "line <n>: <section.key>: unknown key", "line <n>: [<section>]: unknown
  // section", or "line <n>: <key>: key outside any section", for the first
  // such line. A misspelt key would otherwise run on its default.
  common::Status CheckKnown(std::span<const std::string_view> known) const;

 private:
  static std::string Normalize(std::string_view key);
  std::optional<std::string> Lookup(std::string_view key) const;
  static int OnEntry(void* user, const char* section, const char* name, const char* value);

  std::map<std::string, std::string> values_;    // from the file, by normalised key
  std::map<std::string, std::string> defaults_;  // registered, by normalised key
  std::map<std::string, size_t> lines_;          // line of each file value, by normalised key
  // Every section header and every key line, in file order: the normalised
  // name ("section" or "section.key"; "" section for a key before any
  // header), whether it is a header, and its line.
  struct Entry {
    std::string name;
    bool section = false;
    size_t line = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace brenvik::config
