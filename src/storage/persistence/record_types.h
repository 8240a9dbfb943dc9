#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/persistence/value.h"

// The records kept in record files and in a table's row index.
namespace brenvik::storage::persistence {

// A stored column of a table schema.
struct ColumnDef {
  std::string name;
  std::string type;  // the SQL type name as written ("INT", "VARCHAR")
  bool not_null = false;
  bool primary_key = false;
  bool auto_increment = false;
  Value default_value;  // null when the column has no default
  int64_t length = 0;
  int64_t precision = 0;
  bool is_unsigned = false;
  bool unique = false;
  std::vector<std::string> members;  // ENUM and SET: the member list in order
  bool default_now = false;    // DEFAULT CURRENT_TIMESTAMP: the time of each insert
  bool on_update_now = false;  // ON UPDATE CURRENT_TIMESTAMP
  bool primary_key_desc = false;  // its primary-key part is DESC

  friend bool operator==(const ColumnDef&, const ColumnDef&) = default;
};

// A stored index definition of a table schema (every index but the one
// named "PRIMARY", which is rebuilt from the columns' primary-key flags).
struct IndexDefData {
  // Not an aggregate, so that {name, columns, unique} leaves `descending`
  // empty without a warning.
  IndexDefData(std::string n = {}, std::vector<std::string> cols = {}, bool u = false,
               std::vector<bool> desc = {})
      : name(std::move(n)), columns(std::move(cols)), unique(u), descending(std::move(desc)) {}

  std::string name;
  std::vector<std::string> columns;  // in key order
  bool unique = false;
  std::vector<bool> descending;  // parallel to columns; absent in older files: all ascending
  // Parallel to columns: the characters (bytes of a binary column) a part
  // indexes, 0 the whole value; absent in older files: all whole.
  std::vector<uint64_t> prefix_lengths;

  friend bool operator==(const IndexDefData&, const IndexDefData&) = default;
};

// The record of a table's schema file: its columns, counters and index
// definitions.
struct TableData {
  std::string db_name;
  std::string table_name;
  std::vector<ColumnDef> columns;
  std::map<uint64_t, RowMap> rows;  // written empty by the tables: rows live in the disk store
  uint64_t next_row_id = 0;
  int64_t next_auto_inc = 0;
  std::vector<IndexDefData> indexes;  // absent in older files: read as none

  friend bool operator==(const TableData&, const TableData&) = default;
};

// One parameter of a stored routine.
struct StoredFunctionParam {
  std::string name;
  int64_t type = 0;  // 0 IN, 1 OUT, 2 INOUT
  std::string data_type;

  friend bool operator==(const StoredFunctionParam&, const StoredFunctionParam&) = default;
};

// The record of a stored routine's file.
struct StoredFunctionData {
  std::string name;
  std::string db_name;
  int64_t type = 0;  // 0 procedure, 1 function, 2 user-defined function
  std::vector<StoredFunctionParam> params;
  std::string return_type;
  std::string body;
  bool deterministic = false;
  std::string sql_data_access;
  std::string comment;
  std::string definer;  // "user@host"; absent in older files: read as empty

  friend bool operator==(const StoredFunctionData&, const StoredFunctionData&) = default;
};

// The record of a trigger's file.
struct TriggerData {
  std::string name;
  std::string db_name;
  std::string table_name;
  int64_t timing = 0;  // 0 BEFORE, 1 AFTER
  int64_t event = 0;   // 0 INSERT, 1 UPDATE, 2 DELETE
  std::string body;
  bool enabled = false;
  std::string comment;
  std::string definer;  // "user@host"; absent in older files: read as empty

  friend bool operator==(const TriggerData&, const TriggerData&) = default;
};

// A table's row index: live row id to the data-file offset of its latest record.
using RowIndexMap = std::unordered_map<uint64_t, int64_t>;

}  // namespace brenvik::storage::persistence
