#pragma once

#include <string_view>

#include "common/status.h"
#include "sql/parser/ast_ddl.h"

// The limits a column or index definition must keep before a table is made
// or changed: name lengths and the lengths the row format keeps.
namespace brenvik::sql::executor::statements {

// The longest column, index or other object name, in characters.
inline constexpr size_t kMaxIdentifierChars = 64;

// The longest VARCHAR in characters: 65,532 bytes of row data at four bytes
// a character. VARBINARY counts bytes; CHAR and BINARY end at 255.
inline constexpr int64_t kMaxVarcharChars = 16383;
inline constexpr int64_t kMaxVarbinaryBytes = 65532;
inline constexpr int64_t kMaxCharLength = 255;

// OK when `name` has at most 64 characters; otherwise kIdentifierTooLong
// "Identifier name '<name>' is too long".
common::Status CheckIdentifierLength(std::string_view name);

// OK when the column's name and type length keep the limits above.
// Fails with kIdentifierTooLong, kDisplayWidthOutOfRange ("Display width
// out of range for 'c' (max = 4294967295)") or kColumnLengthTooBig
// ("Column length too big for column 'c' (max = n); use BLOB or TEXT
// instead").
common::Status CheckColumnDefinition(const parser::ColumnDef& def);

}  // namespace brenvik::sql::executor::statements
