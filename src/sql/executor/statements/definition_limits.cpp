#include "sql/executor/statements/definition_limits.h"

#include <fmt/format.h>

#include "common/ascii.h"

namespace brenvik::sql::executor::statements {

using common::ErrorKind;
using common::Status;

namespace {

constexpr int64_t kMaxDisplayWidth = 4294967295;

// Characters of UTF-8 text: every byte that does not continue a sequence.
size_t CharacterCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The longest length the type keeps, or 0 when its length is not bounded
// here (numbers take display widths, TEXT and BLOB have none).
int64_t MaxLength(std::string_view type) {
  if (common::EqualsIgnoreCase(type, "VARCHAR")) return kMaxVarcharChars;
  if (common::EqualsIgnoreCase(type, "VARBINARY")) return kMaxVarbinaryBytes;
  if (common::EqualsIgnoreCase(type, "CHAR") || common::EqualsIgnoreCase(type, "BINARY")) {
    return kMaxCharLength;
  }
  return 0;
}

}  // namespace

Status CheckIdentifierLength(std::string_view name) {
  if (CharacterCount(name) <= kMaxIdentifierChars) return Status::OK();
  return Status(ErrorKind::kIdentifierTooLong,
                fmt::format("Identifier name '{}' is too long", name));
}

Status CheckColumnDefinition(const parser::ColumnDef& def) {
  RETURN_IF_ERROR(CheckIdentifierLength(def.name));
  const int64_t length = def.type.length;
  if (length > kMaxDisplayWidth) {
    return Status(ErrorKind::kDisplayWidthOutOfRange,
                  fmt::format("Display width out of range for '{}' (max = {})", def.name,
                              kMaxDisplayWidth));
  }
  const int64_t max = MaxLength(def.type.name);
  if (max > 0 && length > max) {
    return Status(ErrorKind::kColumnLengthTooBig,
                  fmt::format("Column length too big for column '{}' (max = {}); use BLOB or "
                              "TEXT instead",
                              def.name, max));
  }
  return Status::OK();
}

}  // namespace brenvik::sql::executor::statements
