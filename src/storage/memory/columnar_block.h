#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_budget.h"
#include "storage/memory/row.h"

namespace brenvik::storage::memory {

// One column of a ColumnarBlock: a value per row (null where the row has
// none) and the matching null flags.
struct ColumnData {
  std::string name;       // lower-cased
  std::string data_type;  // the column's declared type
  std::vector<Value> values;
  std::vector<bool> nulls;
};

// A column-wise copy of every stored row of a table, built in one pass over
// the rows (Table::ColumnarCopy). All columns list the same rows in the
// same order. Filled once, then only read: a built block is shared by every
// query that uses it and never changes (a row change makes the table drop
// it, not change it), so reading it needs no lock.
class ColumnarBlock {
 public:
  // Adds a column (name lower-cased; a second column of the same name is
  // ignored) with all null flags false.
  void AddColumn(std::string name, std::string data_type, std::vector<Value> values);
  // Replaces the null flags of column `name` (any letter case) when it has
  // as many values; otherwise does nothing.
  void SetNulls(std::string_view name, std::vector<bool> nulls);

  // The column named `name` in any letter case, or null.
  const ColumnData* Find(std::string_view name) const;
  // The number of rows: the length of the longest column, or more when
  // set (a block of no columns still counts the rows).
  size_t num_rows() const { return num_rows_; }
  void SetRowCount(size_t rows) { num_rows_ = std::max(num_rows_, rows); }
  const std::vector<ColumnData>& columns() const { return columns_; }

  // The number of non-null values of `name`; 0 for a column the block lacks.
  int64_t AggregateCount(std::string_view name) const;

  // What the block holds of the server's memory budget, given back when the
  // last query using the block lets it go.
  void HoldBudget(std::unique_ptr<common::BudgetShare> share) { share_ = std::move(share); }
  uint64_t budget_bytes() const { return share_ == nullptr ? 0 : share_->bytes(); }

 private:
  size_t num_rows_ = 0;
  std::vector<ColumnData> columns_;  // in the order added
  std::unique_ptr<common::BudgetShare> share_;
};

}  // namespace brenvik::storage::memory
