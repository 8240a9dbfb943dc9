#pragma once

#include <cstdint>
#include <string>
#include <utility>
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
  // The column's part of the primary key was declared DESC (PRIMARY KEY (a DESC)).
  bool primary_key_desc = false;

  friend bool operator==(const Column&, const Column&) = default;
};

// The DECIMAL columns of `columns` with their scales (DiskStore::
// SetDecimalColumns).
std::vector<std::pair<std::string, int>> DecimalColumnsOf(const std::vector<Column>& columns);

// Makes a number cell of a DECIMAL column of `scale` decimals (a double or
// an integer, as rows and defaults written before DECIMAL cells were kept
// exactly hold) the DecimalCell of the decimal its shortest text shows,
// rounded to the scale; leaves every other cell as it is.
void UpgradeDecimalCell(Value& cell, int scale);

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
  // Not an aggregate, so that {name, columns, unique} leaves `descending`
  // empty without a warning.
  IndexDef(std::string n = {}, std::vector<std::string> cols = {}, bool u = false,
           std::vector<bool> desc = {})
      : name(std::move(n)), columns(std::move(cols)), unique(u), descending(std::move(desc)) {}

  std::string name;
  std::vector<std::string> columns;  // in key order
  bool unique = false;
  // Parallel to `columns`: the part was declared DESC. Shorter (or empty)
  // means ascending for the parts it does not reach. The direction is kept
  // and shown; the index's entries are in ascending order either way, and
  // no answer depends on it.
  std::vector<bool> descending;
  // Parallel to `columns`: the part indexes the first n characters of the
  // value (bytes of a binary column), 0 the whole value; shorter (or
  // empty) means whole for the parts it does not reach. A unique index is
  // unique on the prefixes; an index with a prefix never answers a lookup
  // (its keys name no whole value), it only enforces its uniqueness.
  std::vector<uint32_t> prefix_lengths;

  bool IsDescending(size_t part) const { return part < descending.size() && descending[part]; }
  uint32_t PrefixLength(size_t part) const {
    return part < prefix_lengths.size() ? prefix_lengths[part] : 0;
  }
  bool HasPrefix() const {
    for (uint32_t n : prefix_lengths) {
      if (n != 0) return true;
    }
    return false;
  }

  // Equal definitions: the same name, columns, uniqueness and direction of
  // every part (however `descending` spells the ascending ones).
  friend bool operator==(const IndexDef& a, const IndexDef& b) {
    if (a.name != b.name || a.columns != b.columns || a.unique != b.unique) return false;
    for (size_t i = 0; i < a.columns.size(); ++i) {
      if (a.IsDescending(i) != b.IsDescending(i)) return false;
      if (a.PrefixLength(i) != b.PrefixLength(i)) return false;
    }
    return true;
  }
};

}  // namespace brenvik::storage::memory
