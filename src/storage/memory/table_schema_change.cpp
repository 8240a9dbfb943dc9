#include <fmt/format.h>

#include "storage/memory/table.h"
#include "storage/memory/value_text.h"
#include "storage/memory/write_batch.h"

// Column operations of ALTER TABLE: the table is rebuilt in its new shape
// in memory, checked whole, and only then written (one batch) and adopted.
namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& c : columns) names.push_back(c.name);
  return names;
}

// The key's values as the duplicate-entry message writes them: "1-a".
std::string KeyText(const Index& index, const Row& row) {
  std::string out;
  for (const std::string& col : index.columns()) {
    if (!out.empty()) out += '-';
    auto it = row.find(col);
    if (it != row.end()) AppendValueText(it->second, &out);
  }
  return out;
}

Status CheckShape(const Table::SchemaChange& change) {
  if (change.columns.empty()) {
    return Error(ErrorKind::kCantRemoveAllFields,
                 "You can't delete all columns with ALTER TABLE; use DROP TABLE instead");
  }
  if (change.sources.size() != change.columns.size() ||
      change.fills.size() != change.columns.size()) {
    return Error(ErrorKind::kInternal, "schema change: sources and fills must match the columns");
  }
  return Status::OK();
}

// The indexes of the new shape, "PRIMARY" first when any column is flagged.
std::vector<std::shared_ptr<Index>> NewIndexes(const Table::SchemaChange& change) {
  std::vector<std::shared_ptr<Index>> out;
  std::vector<std::string> primary;
  std::vector<bool> primary_desc;
  for (const Column& c : change.columns) {
    if (!c.primary_key) continue;
    primary.push_back(c.name);
    primary_desc.push_back(c.primary_key_desc);
  }
  // Key orders follow the new column types, so ranges keep using the index.
  if (!primary.empty()) {
    std::vector<KeyOrder> orders = KeyOrdersFor(change.columns, primary);
    out.push_back(std::make_shared<Index>(std::string(kPrimaryIndexName), IndexType::kPrimary,
                                          std::move(primary), std::move(orders),
                                          std::move(primary_desc)));
  }
  for (const IndexDef& def : change.indexes) {
    out.push_back(std::make_shared<Index>(def.name,
                                          def.unique ? IndexType::kUnique : IndexType::kNormal,
                                          def.columns, KeyOrdersFor(change.columns, def.columns),
                                          def.descending));
  }
  return out;
}

}  // namespace

Status Table::ChangeSchema(const SchemaChange& change) {
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  RETURN_IF_ERROR(CheckShape(change));
  const bool all_cached = AllRowsCachedLocked();
  std::vector<RowWithID> rows;
  RETURN_IF_ERROR(ForEachRowLocked([&](RowWithID&& r) {
    rows.push_back(std::move(r));
    return true;
  }));
  std::sort(rows.begin(), rows.end(),
            [](const RowWithID& a, const RowWithID& b) { return a.row_id < b.row_id; });

  // The rows in their new shape; nothing is changed yet.
  int64_t next_auto_inc = next_auto_inc_;
  std::vector<Row> rebuilt(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& old_row = rows[i].row;
    Row& out = rebuilt[i];
    for (size_t j = 0; j < change.columns.size(); ++j) {
      const Column& c = change.columns[j];
      Value v = change.fills[j];
      if (!change.sources[j].empty()) {
        auto it = old_row.find(change.sources[j]);
        v = it == old_row.end() ? Value{} : it->second;
        if (!IsNull(v) && change.convert) {
          ASSIGN_OR_RETURN(v, change.convert(c, v, i + 1));
        }
      }
      if (IsNull(v) && c.auto_increment) {
        if (next_auto_inc == INT64_MAX) {
          return Error(ErrorKind::kOutOfRange, "auto-increment counter exhausted");
        }
        v = next_auto_inc++;
      }
      if (IsNull(v) && (c.not_null || c.primary_key)) {
        return Error(ErrorKind::kInvalidUseOfNull, "Invalid use of NULL value");
      }
      if (!IsNull(v)) out.insert_or_assign(c.name, std::move(v));
    }
  }

  // Every index over the new rows; a repeated unique key ends the change.
  std::vector<std::shared_ptr<Index>> indexes = NewIndexes(change);
  for (const std::shared_ptr<Index>& index : indexes) {
    for (size_t i = 0; i < rebuilt.size(); ++i) {
      std::optional<std::string> key = index->KeyFor(rebuilt[i]);
      if (!key) continue;
      if (index->is_unique() && index->Search(*key).has_value()) {
        return Error(ErrorKind::kDuplicateEntry,
                     fmt::format("Duplicate entry '{}' for key '{}'", KeyText(*index, rebuilt[i]),
                                 index->name()));
      }
      index->Insert(*key, rows[i].row_id);
    }
  }

  // Write the rows that changed, then the schema file.
  WriteBatch batch;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rebuilt[i] != rows[i].row) batch.Put(rows[i].row_id, rebuilt[i]);
  }
  if (!batch.empty()) RETURN_IF_ERROR(store_->ApplyBatch(batch));

  std::vector<Column> old_columns = std::move(columns_);
  auto old_indexes = std::move(indexes_);
  const int64_t old_auto_inc = next_auto_inc_;
  columns_ = change.columns;
  indexes_.clear();
  for (std::shared_ptr<Index>& index : indexes) indexes_.emplace(index->name(), std::move(index));
  next_auto_inc_ = next_auto_inc;
  if (Status st = SaveLocked(); !st.ok()) {
    // Put the old rows back so the files match the old schema again.
    WriteBatch undo;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rebuilt[i] != rows[i].row) undo.Put(rows[i].row_id, rows[i].row);
    }
    Status undone = undo.empty() ? Status::OK() : store_->ApplyBatch(undo);
    columns_ = std::move(old_columns);
    indexes_ = std::move(old_indexes);
    next_auto_inc_ = old_auto_inc;
    if (!undone.ok()) {
      return Error(undone.Wrap("failed to persist table structure and to restore its rows"));
    }
    return Error(st.Wrap("failed to persist table structure"));
  }

  // The cache in the new layout: every row when it held every row before.
  layout_ = RowLayout(ColumnNames(columns_));
  cache_.Clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (all_cached) {
      cache_.PutWithoutEviction(rows[i].row_id, CompactRow::Encode(layout_, rebuilt[i]));
    } else {
      cache_.Put(rows[i].row_id, CompactRow::Encode(layout_, rebuilt[i]));
    }
  }
  return Status::OK();
}

}  // namespace brenvik::storage::memory
