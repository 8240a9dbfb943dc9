#pragma once

#include <cstdint>
#include <functional>
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/e2e_test_util.h"

namespace brenvik::e2e {

// "INSERT INTO <table> (<cols>) VALUES " followed by `rows` value rows,
// row i (from 1) written by row(i), e.g. "(1, 'a')".
inline std::string BigInsert(const std::string& head, uint64_t rows,
                             const std::function<std::string(uint64_t)>& row) {
  std::string sql = head + " VALUES ";
  for (uint64_t i = 1; i <= rows; ++i) {
    if (i > 1) sql += ", ";
    sql += row(i);
  }
  return sql;
}

// The cells of the first row of the answer joined by "|" ("NULL" for
// NULL; the error's text when the query fails).
inline std::string Cell0(Connection& conn, const std::string& sql) {
  auto r = conn.Query(sql);
  if (!r.has_value()) return r.error().ToString();
  if (r->rows.empty()) return "(no row)";
  std::string out;
  for (const Cell& c : r->rows[0]) {
    if (!out.empty()) out += "|";
    out += c ? *c : std::string("NULL");
  }
  return out;
}

// The rows of the answer (empty when the query fails, with a test failure).
inline std::vector<Row> RowsOf(Connection& conn, const std::string& sql) {
  auto r = conn.Query(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r.has_value() ? "" : r.error().ToString());
  if (!r.has_value()) return {};
  std::sort(r->rows.begin(), r->rows.end());
  return std::move(r->rows);
}

// The number of rows the query answers, or -1 when it fails.
inline int64_t CountOf(Connection& conn, const std::string& sql) {
  auto r = conn.Query(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r.has_value() ? "" : r.error().ToString());
  return r.has_value() ? static_cast<int64_t>(r->rows.size()) : -1;
}

// The sum of the integer first column over the answer's rows.
inline int64_t SumOf(Connection& conn, const std::string& sql) {
  int64_t sum = 0;
  for (const Row& row : RowsOf(conn, sql)) {
    if (!row.empty() && row[0]) sum += std::stoll(*row[0]);
  }
  return sum;
}

}  // namespace brenvik::e2e
