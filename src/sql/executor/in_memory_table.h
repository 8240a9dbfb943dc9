#pragma once

#include <string>
#include <vector>

#include "storage/memory/row.h"

namespace brenvik::sql::executor {

// Rows built in memory by their owner (the INFORMATION_SCHEMA answers) that
// a SELECT reads in place of a stored table: the FROM name that stands for
// it, its columns in order and its rows (column name as listed to value; a
// column a row does not mention reads as NULL). Borrowed by the SELECT
// while it runs.
struct InMemoryTable {
  std::string db;
  std::string name;
  std::vector<std::string> columns;
  std::vector<storage::memory::Row> rows;
};

}  // namespace brenvik::sql::executor
