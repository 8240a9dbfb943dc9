#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "sql/parser/ast_ddl.h"
#include "storage/memory/column.h"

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

// One key of a table as the definition check sees it: the primary key
// among them (named "PRIMARY").
struct KeyShape {
  std::string name;                  // empty: the server names it (and avoids every name taken)
  std::vector<std::string> columns;  // in key order
};

// The check CREATE TABLE and ALTER TABLE make of the table they end with,
// its columns and every key, in this order:
//   two columns of one name in any letter case: kDuplicateColumn (1060)
//     "Duplicate column name 'A'";
//   AUTO_INCREMENT on a column that is not of an integer or floating-point
//     type: kWrongFieldSpec (1063) "Incorrect column specifier for column 'c'";
//   a key naming a column the table lacks: kKeyColumnMissing (1072) "Key
//     column 'c' doesn't exist in table"; one naming a column twice:
//     kDuplicateColumn (1060);
//   two keys of one name in any letter case: kDuplicateKeyName (1061);
//   more than one AUTO_INCREMENT column, or one that leads no key (the
//     counter is found again from the greatest value of that key):
//     kWrongAutoKey (1075).
// More than one primary key is the caller's to find: here it is one key.
common::Status CheckTableDefinition(const std::vector<storage::memory::Column>& columns,
                                    const std::vector<KeyShape>& keys);

}  // namespace brenvik::sql::executor::statements
