#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

// The records of a SQL logic test file (format: tests/sql/README.md) and
// their parser. Pure: no server, no I/O.
namespace brenvik::slt {

enum class RecordKind {
  kStatementOk,     // statement ok
  kStatementError,  // statement error <number>
  kQuery,           // query <types> [rowsort|nosort]
  kRestart,         // restart: SIGTERM, expect exit 0, start on the same data
  kKill,            // kill: SIGKILL, start on the same data
  kConnection,      // connection <name> [user=..] [password=..] [database=..]
};

enum class SortMode { kNoSort, kRowSort };

// Login settings of a named connection; unset fields take the defaults
// (root, the root password, no database).
struct ConnectionSpec {
  std::string name;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> database;
};

struct Record {
  RecordKind kind = RecordKind::kStatementOk;
  int line = 0;               // 1-based line of the record's first line
  std::string sql;            // the statement's lines joined by "\n"
  unsigned error_number = 0;  // kStatementError
  std::string types;          // kQuery: one letter (I, R, T) per column
  SortMode sort = SortMode::kNoSort;
  std::vector<std::string> expected_rows;  // kQuery: rows as written
  ConnectionSpec connection;               // kConnection
};

// Parses a whole file. Fails (kInvalidArgument) at the first malformed
// record with "line N: what is wrong".
common::Result<std::vector<Record>> ParseScript(std::string_view text);

}  // namespace brenvik::slt
