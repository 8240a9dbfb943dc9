#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// A column's schema, all of it kept in the table's schema file.
struct Column {
  std::string name;
  std::string type;  // the SQL type name as written ("INT", "VARCHAR")
  int64_t length = 0;
  int64_t precision = 0;
  bool is_unsigned = false;
  bool not_null = false;
  Value default_value;  // null when the column has no default
  bool primary_key = false;
  bool auto_increment = false;
  bool unique = false;
  std::vector<std::string> members;  // ENUM and SET: the member list in order
  bool default_now = false;    // DEFAULT CURRENT_TIMESTAMP: the time of each insert
  bool on_update_now = false;  // ON UPDATE CURRENT_TIMESTAMP: the time of each change

  friend bool operator==(const Column&, const Column&) = default;
};

// Kinds of index: a primary or unique index rejects a second row with the
// same key; a normal one accepts any number.
enum class IndexType : int {
  kPrimary = 0,
  kUnique = 1,
  kNormal = 2,
};

// The name of the index built from the columns flagged primary key.
inline constexpr std::string_view kPrimaryIndexName = "PRIMARY";

// The storage engine's own index definition (CREATE INDEX).
struct IndexDef {
  std::string name;
  std::vector<std::string> columns;  // in key order
  bool unique = false;

  friend bool operator==(const IndexDef&, const IndexDef&) = default;
};

}  // namespace brenvik::storage::memory
