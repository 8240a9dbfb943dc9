/*
 * Fills a block of columns one at a time and answers lookups and non-null counts from it, finding
 * a column by a linear scan that ignores letter case.
 */
#include "storage/memory/columnar_block.h"

#include <algorithm>

#include "common/ascii.h"

namespace brenvik::storage::memory {

void ColumnarBlock::AddColumn(std::string name, std::string data_type, std::vector<Value> values) {
  name = common::ToLowerAscii(name);
  if (Find(name) != nullptr) return;
  num_rows_ = std::max(num_rows_, values.size());
  // Flags start false even where a value is null, so AggregateCount counts the whole column until
  // SetNulls brings the real flags: of 5, null, 7 it gives 3 before and 2 after.
  std::vector<bool> nulls(values.size(), false);
  columns_.push_back({std::move(name), std::move(data_type), std::move(values), std::move(nulls)});
}

void ColumnarBlock::SetNulls(std::string_view name, std::vector<bool> nulls) {
  for (ColumnData& c : columns_) {
    if (!common::EqualsIgnoreCase(c.name, name)) continue;
    if (c.values.size() == nulls.size()) c.nulls = std::move(nulls);
    return;
  }
}

const ColumnData* ColumnarBlock::Find(std::string_view name) const {
  for (const ColumnData& c : columns_) {
    if (common::EqualsIgnoreCase(c.name, name)) return &c;
  }
  return nullptr;
}

int64_t ColumnarBlock::AggregateCount(std::string_view name) const {
  const ColumnData* c = Find(name);
  if (c == nullptr) return 0;
  return static_cast<int64_t>(std::ranges::count(c->nulls, false));
}

}  // namespace brenvik::storage::memory
