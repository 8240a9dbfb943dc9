/*
 * Checks column and table definitions against name, length, type and key rules, returning the
 * first broken rule as an error. CheckColumnDefinition looks at one parsed column by itself,
 * starting with its name through CheckIdentifierLength. CheckTableDefinition looks at the columns
 * and keys together, and its later steps rely on the earlier ones having passed. Names are
 * compared without regard to letter case throughout.
 */
#include "sql/executor/statements/definition_limits.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace brenvik::sql::executor::statements {

using common::ErrorKind;
using common::Status;

namespace {

// Needs 64 bits, being past the range of a signed 32-bit integer.
constexpr int64_t kMaxDisplayWidth = 4294967295;

// Characters of UTF-8 text: every byte that does not continue a sequence.
size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  // The top two bits of a continuation byte are 10. For the bytes C3 A9 (one accented letter), C3
  // counts and A9 does not, giving 1.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The longest length the type keeps, or 0 when its length is not bounded
// here (numbers take display widths, TEXT and BLOB have none).
int64_t MaxLength(std::string_view type) {
  // The unit follows the type: the VARCHAR limit is in characters, the VARBINARY limit in bytes.
  if (common::EqualsIgnoreCase(type, "VARCHAR")) return kMaxVarcharChars;
  if (common::EqualsIgnoreCase(type, "VARBINARY")) return kMaxVarbinaryBytes;
  if (common::EqualsIgnoreCase(type, "CHAR") || common::EqualsIgnoreCase(type, "BINARY")) {
    return kMaxCharLength;
  }
  return 0;
}

// The types an AUTO_INCREMENT column may have: the integers and the
// floating-point types (their values count up as integers do).
bool TakesAutoIncrement(std::string_view type) {
  // Aliases are listed one by one because the name is matched as a whole. DECIMAL is not in the
  // list, so it is refused.
  static constexpr std::array<std::string_view, 18> kTypes = {
      "INT",  "INTEGER", "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "BOOL", "BOOLEAN", "SERIAL",
      "INT1", "INT2",    "INT3",    "INT4",     "INT8",      "MIDDLEINT", "FLOAT", "DOUBLE", "REAL"};
  return std::ranges::any_of(kTypes,
                             [&](std::string_view t) { return common::EqualsIgnoreCase(type, t); });
}

// Shared by two cases: a table with two columns of one name, and a key that names one column
// twice.
Status DuplicateColumn(std::string_view name) {
  return Status(ErrorKind::kDuplicateColumn, fmt::format("Duplicate column name '{}'", name));
}

}  // namespace

Status CheckTableDefinition(const std::vector<storage::memory::Column>& columns,
                            const std::vector<KeyShape>& keys) {
  auto find = [&](std::string_view name) {
    return std::ranges::find_if(columns, [&](const storage::memory::Column& c) {
      return common::EqualsIgnoreCase(c.name, name);
    });
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    const storage::memory::Column& c = columns[i];
    // `find` returns the first match, so a column that is not its own first match repeats an
    // earlier one. With columns id, a, ID, the search for ID at index 2 stops at index 0, and the
    // error shows the later spelling, 'ID'.
    if (find(c.name) != columns.begin() + static_cast<std::ptrdiff_t>(i)) {
      return DuplicateColumn(c.name);
    }
    if (c.auto_increment && !TakesAutoIncrement(c.type)) {
      return Status(ErrorKind::kWrongFieldSpec,
                    fmt::format("Incorrect column specifier for column '{}'", c.name));
    }
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    const KeyShape& key = keys[k];
    for (size_t part = 0; part < key.columns.size(); ++part) {
      const std::string& col = key.columns[part];
      if (find(col) == columns.end()) {
        return Status(ErrorKind::kKeyColumnMissing,
                      fmt::format("Key column '{}' doesn't exist in table", col));
      }
      // Compares the part with those before it in the same key: (a, b, A) fails at its third part.
      // Different keys may share a column.
      for (size_t before = 0; before < part; ++before) {
        if (common::EqualsIgnoreCase(key.columns[before], col)) return DuplicateColumn(col);
      }
    }
    // Several keys may be unnamed at this point, and their empty names would otherwise count as
    // duplicates of each other.
    if (key.name.empty()) continue;
    for (size_t before = 0; before < k; ++before) {
      if (common::EqualsIgnoreCase(keys[before].name, key.name)) {
        return Status(ErrorKind::kDuplicateKeyName,
                      fmt::format("Duplicate key name '{}'", key.name));
      }
    }
  }
  const auto autos = std::ranges::count_if(
      columns, [](const storage::memory::Column& c) { return c.auto_increment; });
  // Returning here also ensures that the search below finds a column, so auto_column can be
  // dereferenced.
  if (autos == 0) return Status::OK();
  const auto auto_column = std::ranges::find_if(
      columns, [](const storage::memory::Column& c) { return c.auto_increment; });
  // Being somewhere in a key is not enough: for an auto column id, a key (id, a) qualifies and (a,
  // id) does not.
  const bool leads_a_key = std::ranges::any_of(keys, [&](const KeyShape& key) {
    return !key.columns.empty() && common::EqualsIgnoreCase(key.columns.front(), auto_column->name);
  });
  if (autos > 1 || !leads_a_key) {
    return Status(ErrorKind::kWrongAutoKey,
                  "Incorrect table definition; there can be only one auto column and it must be "
                  "defined as a key");
  }
  return Status::OK();
}

Status CheckIdentifierLength(std::string_view name) {
  // The limit is inclusive and in characters, so 64 three-byte characters pass although they take
  // 192 bytes.
  if (CharacterCount(name) <= kMaxIdentifierChars) return Status::OK();
  return Status(ErrorKind::kIdentifierTooLong,
                fmt::format("Identifier name '{}' is too long", name));
}

Status CheckColumnDefinition(const parser::ColumnDef& def) {
  RETURN_IF_ERROR(CheckIdentifierLength(def.name));
  const int64_t length = def.type.length;
  // Tested before the type's own limit, so VARCHAR(5000000000) reports the display width, while
  // VARCHAR(20000) gets past this and fails below against 16383.
  if (length > kMaxDisplayWidth) {
    return Status(ErrorKind::kDisplayWidthOutOfRange,
                  fmt::format("Display width out of range for '{}' (max = {})", def.name,
                              kMaxDisplayWidth));
  }
  const int64_t max = MaxLength(def.type.name);
  // A max of 0 means the type has no limit here, so the length of an INT or TEXT is held to the
  // display width alone.
  if (max > 0 && length > max) {
    return Status(ErrorKind::kColumnLengthTooBig,
                  fmt::format("Column length too big for column '{}' (max = {}); use BLOB or "
                              "TEXT instead",
                              def.name, max));
  }
  return Status::OK();
}

}  // namespace brenvik::sql::executor::statements
