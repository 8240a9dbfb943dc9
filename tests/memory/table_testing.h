/*
 * Builds columns, rows and options for table tests, opens tables on a given directory and checks
 * their contents. A table from OpenTable is read back through RowsOf, and ExpectIndexesCover
 * compares that scan with the indexes. Failures in Must and OpenTable are recorded without ending
 * the test, which goes on with an empty value or a null table.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "persistence/temp_dir.h"
#include "storage/memory/storage.h"
#include "storage/memory/table.h"

namespace brenvik::storage::memory {

inline Column Col(std::string name, std::string type, bool pk = false, bool auto_inc = false,
                  bool not_null = false, Value def = {}) {
  Column c;
  c.name = std::move(name);
  c.type = std::move(type);
  c.primary_key = pk;
  c.auto_increment = auto_inc;
  // A primary key is NOT NULL whatever the caller passes: pk = true with not_null = false gives
  // true.
  c.not_null = not_null || pk;
  c.default_value = std::move(def);
  return c;
}

// id INT PRIMARY KEY AUTO_INCREMENT, email VARCHAR, n INT
inline std::vector<Column> UserColumns() {
  return {Col("id", "INT", true, true), Col("email", "VARCHAR"), Col("n", "INT")};
}

// Leaves out id, so the AUTO_INCREMENT column has to supply it.
inline Row UserRow(std::string email, int64_t n) {
  return Row{{"email", Value(std::move(email))}, {"n", Value(n)}};
}

inline Table::Options CacheOf(size_t rows) {
  Table::Options o;
  o.max_cache_rows = rows;
  return o;
}

inline Table::Options IndexesOf(std::vector<IndexDef> indexes) {
  Table::Options o;
  o.indexes = std::move(indexes);
  return o;
}

template <typename T>
T Must(common::Result<T> r) {
  // The message is evaluated only on failure, so error() is not called on a result that holds a
  // value.
  EXPECT_TRUE(r.has_value()) << r.error().ToString();
  if (!r.has_value()) return T{};
  return std::move(*r);
}

inline std::shared_ptr<Table> OpenTable(const std::string& dir, std::vector<Column> columns,
                                        Table::Options options = {}) {
  // Replaces any data_dir in the options; opening the same dir again reads back what an earlier
  // table wrote.
  options.data_dir = dir;
  auto t = Table::Open("shop", "Users", std::move(columns), std::move(options));
  EXPECT_TRUE(t.has_value()) << t.error().ToString();
  return t.has_value() ? *t : nullptr;
}

// The table's rows by id, sorted.
inline std::map<uint64_t, Row> RowsOf(const Table& t) {
  std::map<uint64_t, Row> out;
  for (RowWithID& r : Must(t.ScanWithIDs())) out.emplace(r.row_id, std::move(r.row));
  return out;
}

// Every index of `t` finds every row that has a key for it, and the
// PRIMARY index holds no key twice.
inline void ExpectIndexesCover(Table& t, const std::string& where) {
  // No writer may run meanwhile, as rows and index sizes are read at different moments.
  std::map<uint64_t, Row> rows = RowsOf(t);
  for (const IndexDef& def : t.GetIndexDefs()) {
    auto index = t.GetIndexByName(def.name);
    ASSERT_NE(index, nullptr);
    size_t keyed = 0;
    for (const auto& [id, row] : rows) {
      std::optional<std::string> key = index->KeyFor(row);
      if (!key) continue;
      ++keyed;
      auto found = index->Search(*key);
      EXPECT_TRUE(found.has_value()) << where << ": row " << id << " missing from " << def.name;
      // Rows may share a key in a non-unique index, so the id found is compared only for unique
      // ones.
      if (def.unique && found) {
        EXPECT_EQ(*found, id) << where << ": " << def.name;
      }
    }
    // Catches entries left by deleted or changed rows, which the searches above cannot notice: 4
    // keyed rows and a leftover entry give 5 against 4.
    EXPECT_EQ(index->size(), keyed) << where << ": stray entries in " << def.name;
  }
}

}  // namespace brenvik::storage::memory
