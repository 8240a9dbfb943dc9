/*
 * Turns a SQL type name into the protocol's column type code and default display length, and
 * column attributes into the protocol's flag bits. Both name lookups go through one scan of a
 * constant table that ends in a default row, so they return a value for any name, and the type and
 * length of a name come from the same row. The flag builder does not use the table. Nothing here
 * is mutable, so calls can come in any order.
 */
#include "server/column_types.h"

#include <array>
#include <cctype>
#include <string>

#include "common/ascii.h"
#include "protocol/replies.h"

namespace brenvik::server {
namespace {

struct TypeRow {
  std::string_view name;
  uint8_t type;
  // Needs the full 32 bits: the LONGBLOB, LONGTEXT and JSON rows hold 4294967295.
  uint32_t length;
};

// Names must be in upper case, because Find upper-cases its argument but not the rows.
constexpr std::array kTypes = {
    TypeRow{"TINYINT", protocol::kTypeTiny, 4},
    TypeRow{"SMALLINT", protocol::kTypeShort, 6},
    TypeRow{"MEDIUMINT", protocol::kTypeLong, 9},
    TypeRow{"INT", protocol::kTypeLong, 11},
    TypeRow{"INTEGER", protocol::kTypeLong, 11},
    TypeRow{"BIGINT", protocol::kTypeLongLong, 20},
    TypeRow{"FLOAT", protocol::kTypeFloat, 12},
    TypeRow{"DOUBLE", protocol::kTypeDouble, 22},
    TypeRow{"REAL", protocol::kTypeDouble, 22},
    TypeRow{"DECIMAL", protocol::kTypeNewDecimal, 10},
    TypeRow{"NUMERIC", protocol::kTypeNewDecimal, 10},
    TypeRow{"FIXED", protocol::kTypeNewDecimal, 10},
    TypeRow{"DATE", protocol::kTypeDate, 10},
    TypeRow{"TIME", protocol::kTypeTime, 8},
    TypeRow{"DATETIME", protocol::kTypeDateTime, 19},
    TypeRow{"TIMESTAMP", protocol::kTypeDateTime, 19},
    TypeRow{"YEAR", protocol::kTypeYear, 4},
    TypeRow{"BIT", protocol::kTypeBit, 8},
    TypeRow{"CHAR", protocol::kTypeString, 255},
    TypeRow{"VARCHAR", protocol::kTypeVarString, 255},
    TypeRow{"ENUM", protocol::kTypeVarString, 255},
    TypeRow{"SET", protocol::kTypeVarString, 255},
    TypeRow{"TINYBLOB", protocol::kTypeBlob, 255},
    TypeRow{"TINYTEXT", protocol::kTypeBlob, 255},
    TypeRow{"BLOB", protocol::kTypeBlob, 65535},
    TypeRow{"TEXT", protocol::kTypeBlob, 65535},
    TypeRow{"MEDIUMBLOB", protocol::kTypeBlob, 16777215},
    TypeRow{"MEDIUMTEXT", protocol::kTypeBlob, 16777215},
    TypeRow{"LONGBLOB", protocol::kTypeBlob, 4294967295u},
    TypeRow{"LONGTEXT", protocol::kTypeBlob, 4294967295u},
    TypeRow{"JSON", protocol::kTypeJson, 4294967295u},
    TypeRow{"GEOMETRY", protocol::kTypeBlob, 65535},
    TypeRow{"POINT", protocol::kTypeBlob, 65535},
    TypeRow{"LINESTRING", protocol::kTypeBlob, 65535},
    TypeRow{"POLYGON", protocol::kTypeBlob, 65535},
};

constexpr TypeRow kOther{"", protocol::kTypeVarString, 255};

// The name must equal a row as a whole: "Int" becomes "INT" and matches, while "int unsigned"
// becomes "INT UNSIGNED", matches nothing and gets kOther. The returned reference stays valid
// because the rows have static storage.
const TypeRow& Find(std::string_view type_name) {
  std::string upper = common::ToUpperAscii(type_name);
  for (const TypeRow& row : kTypes) {
    if (row.name == upper) return row;
  }
  return kOther;
}

}  // namespace

uint8_t GetMySQLColumnType(std::string_view type_name) { return Find(type_name).type; }

uint32_t GetDefaultColumnLength(std::string_view type_name) { return Find(type_name).length; }

// The attributes are independent bits: a primary key does not set the NOT NULL flag by itself, so
// a caller wanting both passes both.
uint16_t GetMySQLColumnFlags(bool not_null, bool primary_key, bool unique, bool auto_increment) {
  uint16_t flags = 0;
  if (not_null) flags |= protocol::kFlagNotNull;
  if (primary_key) flags |= protocol::kFlagPrimaryKey;
  if (unique) flags |= protocol::kFlagUniqueKey;
  if (auto_increment) flags |= protocol::kFlagAutoIncrement;
  return flags;
}

}  // namespace brenvik::server
