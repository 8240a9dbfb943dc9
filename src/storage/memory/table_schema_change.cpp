#include <fmt/format.h>

#include <algorithm>

#include "storage/memory/table.h"
#include "storage/memory/data_file_syncs.h"
#include "storage/memory/aside.h"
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
                                          def.descending, def.prefix_lengths,
                                          BinaryPartsFor(change.columns, def.columns)));
  }
  return out;
}

// Whether `change` keeps the columns as they are, each taking its own
// values: then no row changes.
bool SameColumns(const Table::SchemaChange& change, const std::vector<Column>& columns) {
  if (change.columns != columns) return false;
  for (size_t j = 0; j < columns.size(); ++j) {
    if (change.sources[j] != columns[j].name) return false;
  }
  return true;
}

// Whether `existing` holds what `wanted` would be built to hold.
bool SameIndex(const Index& existing, const Index& wanted) {
  // The prefix of each part, and whether it counts bytes: another prefix
  // makes other keys.
  auto prefix = [](const Index& index, size_t part) {
    const uint32_t length =
        part < index.prefix_lengths().size() ? index.prefix_lengths()[part] : 0;
    const bool bytes = part < index.binary_parts().size() && index.binary_parts()[part];
    return std::pair{length, length != 0 && bytes};
  };
  for (size_t part = 0; part < wanted.columns().size(); ++part) {
    if (prefix(existing, part) != prefix(wanted, part)) return false;
  }
  return existing.type() == wanted.type() && existing.columns() == wanted.columns() &&
         existing.orders() == wanted.orders() && existing.descending() == wanted.descending();
}

// The row `old_row` (the `n`th, counted from 1) in the new shape, taking
// auto-increment values from `*next_auto_inc`.
Result<Row> Rebuilt(const Table::SchemaChange& change, const Row& old_row, uint64_t n,
                    int64_t* next_auto_inc) {
  Row out;
  for (size_t j = 0; j < change.columns.size(); ++j) {
    const Column& c = change.columns[j];
    Value v = change.fills[j];
    if (!change.sources[j].empty()) {
      auto it = old_row.find(change.sources[j]);
      v = it == old_row.end() ? Value{} : it->second;
      if (!IsNull(v) && change.convert) {
        ASSIGN_OR_RETURN(v, change.convert(c, v, n));
      }
    }
    if (IsNull(v) && c.auto_increment) {
      if (*next_auto_inc == INT64_MAX) {
        return Error(ErrorKind::kOutOfRange, "auto-increment counter exhausted");
      }
      v = (*next_auto_inc)++;
    }
    if (IsNull(v) && (c.not_null || c.primary_key)) {
      return Error(ErrorKind::kInvalidUseOfNull, "Invalid use of NULL value");
    }
    if (!IsNull(v)) out.insert_or_assign(c.name, std::move(v));
  }
  return out;
}

}  // namespace

// The rows are read twice in row-id order, a chunk at a time: once to
// rebuild and check each (keeping only the rows whose stored form
// changes), once to build the indexes over their new versions. So an
// index added to a large table never holds every row decoded at once.
Result<Table::PlannedSchema> Table::PlanSchemaLocked(const SchemaChange& change) const {
  PlannedSchema plan;
  plan.all_cached = AllRowsCachedLocked();

  // The rows in their new shape; nothing is changed yet. Every row is
  // checked before any index is built.
  int64_t& next_auto_inc = plan.next_auto_inc;
  next_auto_inc = next_auto_inc_;
  std::vector<RowWithID>& old_rows = plan.old_rows;
  std::vector<Row>& new_rows = plan.new_rows;
  uint64_t n = 0;
  // A change of indexes alone (CREATE INDEX, DROP INDEX) keeps every row and
  // every index whose definition stays: only the new indexes are built.
  plan.same_rows = SameColumns(change, columns_);
  const bool same_rows = plan.same_rows;
  if (!same_rows) {
    RETURN_IF_ERROR(ForEachRowByIdLocked([&](RowWithID&& r) -> Status {
      ASSIGN_OR_RETURN(Row out, Rebuilt(change, r.row, ++n, &next_auto_inc));
      if (out != r.row) {
        new_rows.push_back(std::move(out));
        old_rows.push_back(std::move(r));
      }
      return Status::OK();
    }));
  }

  // Every index over the new rows, built bottom up from its sorted keys; a
  // repeated unique key ends the change, naming the first index (in order)
  // that has one and its first repeat in row order.
  plan.indexes = NewIndexes(change);
  std::vector<std::shared_ptr<Index>>& indexes = plan.indexes;
  std::vector<bool> kept(indexes.size(), false);
  if (same_rows) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      auto it = indexes_.find(indexes[k]->name());
      if (it != indexes_.end() && SameIndex(*it->second, *indexes[k])) {
        indexes[k] = it->second;
        kept[k] = true;
      }
    }
  }
  std::vector<std::vector<std::pair<std::string, uint64_t>>> entries(indexes.size());
  std::vector<int64_t> left_out(indexes.size(), 0);
  size_t next_changed = 0;
  auto new_row = [&](const RowWithID& r) -> const Row* {
    if (next_changed < old_rows.size() && old_rows[next_changed].row_id == r.row_id) {
      return &new_rows[next_changed++];
    }
    return &r.row;
  };
  const bool build_any = std::find(kept.begin(), kept.end(), false) != kept.end();
  if (build_any) {
    auto add_keys = [&](RowWithID&& r) -> Status {
      const Row* row = new_row(r);
      for (size_t k = 0; k < indexes.size(); ++k) {
        if (kept[k]) continue;
        std::optional<std::string> key = indexes[k]->KeyFor(*row);
        if (key) {
          entries[k].emplace_back(std::move(*key), r.row_id);
        } else if (indexes[k]->LeavesOut(*row)) {
          ++left_out[k];
        }
      }
      return Status::OK();
    };
    if (same_rows) {
      // The rows stay as they are: only the new indexes' columns are read.
      std::vector<std::string> keyed;
      for (size_t k = 0; k < indexes.size(); ++k) {
        if (kept[k]) continue;
        keyed.insert(keyed.end(), indexes[k]->columns().begin(), indexes[k]->columns().end());
      }
      RETURN_IF_ERROR(ForEachRowPartByIdLocked(keyed, add_keys));
    } else {
      RETURN_IF_ERROR(ForEachRowByIdLocked(add_keys));
    }
  }
  for (size_t k = 0; k < indexes.size(); ++k) {
    if (kept[k]) continue;
    // Equal keys in row-id order, as inserts in that order keep them (the
    // entries were taken in that order, so this is the stable order).
    std::sort(entries[k].begin(), entries[k].end(), [](const auto& a, const auto& b) {
      const int c = a.first.compare(b.first);
      return c < 0 || (c == 0 && a.second < b.second);
    });
    if (indexes[k]->is_unique()) {
      std::optional<uint64_t> repeat;
      for (size_t i = 1; i < entries[k].size(); ++i) {
        if (entries[k][i].first != entries[k][i - 1].first) continue;
        if (!repeat || entries[k][i].second < *repeat) repeat = entries[k][i].second;
      }
      if (repeat) {
        // The message shows the repeating row's values: find it again.
        std::string text;
        next_changed = 0;
        RETURN_IF_ERROR(ForEachRowByIdLocked([&](RowWithID&& r) -> Status {
          const Row* row = new_row(r);
          if (r.row_id == *repeat) text = KeyText(*indexes[k], *row);
          return Status::OK();
        }));
        return Error(ErrorKind::kDuplicateEntry,
                     fmt::format("Duplicate entry '{}' for key '{}'", text, indexes[k]->name()));
      }
    }
    indexes[k]->CountLeftOut(left_out[k]);
    indexes[k]->BuildFromSorted(std::move(entries[k]));
  }

  return plan;
}

Status Table::ChangeSchema(const SchemaChange& change) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  RETURN_IF_ERROR(CheckShape(change));
  ASSIGN_OR_RETURN(PlannedSchema plan, PlanSchemaLocked(change));
  const bool all_cached = plan.all_cached;
  const int64_t next_auto_inc = plan.next_auto_inc;
  std::vector<RowWithID>& old_rows = plan.old_rows;
  std::vector<Row>& new_rows = plan.new_rows;
  std::vector<std::shared_ptr<Index>>& indexes = plan.indexes;

  // Write the rows that changed, then the schema file.
  WriteBatch batch;
  for (size_t i = 0; i < old_rows.size(); ++i) batch.Put(old_rows[i].row_id, new_rows[i]);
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
    for (const RowWithID& r : old_rows) undo.Put(r.row_id, r.row);
    Status undone = undo.empty() ? Status::OK() : store_->ApplyBatch(undo);
    columns_ = std::move(old_columns);
    indexes_ = std::move(old_indexes);
    next_auto_inc_ = old_auto_inc;
    if (!undone.ok()) {
      return Error(undone.Wrap("failed to persist table structure and to restore its rows"));
    }
    return Error(st.Wrap("failed to persist table structure"));
  }
  PublishSchemaLocked();
  store_->SetDecimalColumns(DecimalColumnsOf(columns_));

  // The cache in the new layout. Under the same column names its rows keep
  // their form and only the changed rows are cached anew; otherwise it
  // starts again, with every row that fits when it held every row before.
  std::vector<std::string> names = ColumnNames(columns_);
  if (names == layout_.names()) {
    for (size_t i = 0; i < old_rows.size(); ++i) {
      if (cache_.Contains(old_rows[i].row_id)) {
        cache_.PutWithoutEviction(old_rows[i].row_id, CompactRow::Encode(layout_, new_rows[i]));
      }
    }
    return Status::OK();
  }
  layout_ = RowLayout(std::move(names));
  cache_.Clear();
  if (!all_cached) return Status::OK();
  old_rows.clear();
  new_rows.clear();
  Status refilled = ForEachRowByIdLocked([&](RowWithID&& r) -> Status {
    CompactRow compact = CompactRow::Encode(layout_, r.row);
    if (cache_.HasRoomFor(compact.size())) cache_.PutWithoutEviction(r.row_id, std::move(compact));
    return Status::OK();
  });
  if (!refilled.ok()) {
    // The change is made; the rows not cached are read from the files.
    cache_.Clear();
  }
  return Status::OK();
}

Result<Table::AsideChange> Table::ChangeSchemaAside(const SchemaChange& change, AsideUnit& unit,
                                                   Options options) {
  GateWanted wanted(gate_wanted_);
  platform::WriterLock gate(change_gate_);
  // The log's row images of earlier commits name these files.
  BeforeFilesChange();
  platform::WriterLock lock(mu_);
  DropColumnarLocked();
  RETURN_IF_ERROR(LiveLocked());
  RETURN_IF_ERROR(CheckShape(change));
  ASSIGN_OR_RETURN(PlannedSchema plan, PlanSchemaLocked(change));
  ASSIGN_OR_RETURN(std::vector<std::string> paths, TableFilePaths(data_dir_, db_name_, name_));

  if (plan.same_rows) {
    // Only the schema file changes: it alone waits aside.
    std::erase_if(paths, [](const std::string& path) {
      return !path.ends_with(".meta") && !path.ends_with(".meta.tmp");
    });
    RETURN_IF_ERROR(unit.MoveAside(paths));
    RETURN_IF_ERROR(unit.NoteMade(paths));
    auto old_columns = std::make_shared<std::vector<Column>>(columns_);
    auto old_indexes = std::make_shared<decltype(indexes_)>(indexes_);
    const int64_t old_auto_inc = next_auto_inc_;
    auto restore = [this, old_columns, old_indexes, old_auto_inc] {
      GateWanted again(gate_wanted_);
      platform::WriterLock restore_gate(change_gate_);
      platform::WriterLock restore_lock(mu_);
      DropColumnarLocked();
      columns_ = *old_columns;
      indexes_ = *old_indexes;
      next_auto_inc_ = old_auto_inc;
      PublishSchemaLocked();
      store_->SetDecimalColumns(DecimalColumnsOf(columns_));
    };
    columns_ = change.columns;
    indexes_.clear();
    for (std::shared_ptr<Index>& index : plan.indexes) {
      indexes_.emplace(index->name(), std::move(index));
    }
    next_auto_inc_ = plan.next_auto_inc;
    PublishSchemaLocked();
    store_->SetDecimalColumns(DecimalColumnsOf(columns_));
    if (Status st = SaveLocked(); !st.ok()) {
      columns_ = *old_columns;
      indexes_ = *old_indexes;
      next_auto_inc_ = old_auto_inc;
      PublishSchemaLocked();
      store_->SetDecimalColumns(DecimalColumnsOf(columns_));
      return Error(st.Wrap("failed to persist table structure"));
    }
    return AsideChange{nullptr, std::move(restore)};
  }

  // The rows change: every row goes in its new shape into new files under
  // the name, and this table, with its files aside, stays as it was.
  std::vector<RowWithID> rows;
  size_t next_changed = 0;
  RETURN_IF_ERROR(ForEachRowByIdLocked([&](RowWithID&& r) -> Status {
    if (next_changed < plan.old_rows.size() && plan.old_rows[next_changed].row_id == r.row_id) {
      rows.push_back({r.row_id, std::move(plan.new_rows[next_changed++])});
    } else {
      rows.push_back(std::move(r));
    }
    return Status::OK();
  }));
  plan.old_rows.clear();
  plan.new_rows.clear();
  RETURN_IF_ERROR(store_->Settle());
  store_->NoteFilesMoved();
  RETURN_IF_ERROR(unit.MoveAside(paths));
  dropped_ = true;
  RETURN_IF_ERROR(unit.NoteMade(paths));
  options.data_dir = data_dir_;
  ASSIGN_OR_RETURN(std::unique_ptr<DiskStore> store,
                   DiskStore::Open(db_name_, name_, data_dir_, options.disk));
  RETURN_IF_ERROR(store->health());
  store->SetDecimalColumns(DecimalColumnsOf(change.columns));
  WriteBatch batch;
  for (const RowWithID& r : rows) batch.Put(r.row_id, r.row);
  if (!batch.empty()) RETURN_IF_ERROR(store->ApplyBatch(batch));
  auto fresh = std::make_shared<Table>(OpenKey{}, db_name_, name_, change.columns,
                                       std::move(options), std::move(store));
  {
    platform::WriterLock fresh_lock(fresh->mu_);
    for (std::shared_ptr<Index>& index : plan.indexes) {
      fresh->indexes_.emplace(index->name(), std::move(index));
    }
    fresh->PublishSchemaLocked();
    fresh->next_row_id_ = next_row_id_.load();
    fresh->next_auto_inc_ = plan.next_auto_inc;
    if (plan.all_cached) {
      fresh->cache_.Reserve(rows.size());
      for (const RowWithID& r : rows) {
        CompactRow compact = CompactRow::Encode(fresh->layout_, r.row);
        if (!fresh->cache_.HasRoomFor(compact.size())) break;
        fresh->cache_.PutWithoutEviction(r.row_id, std::move(compact));
      }
    }
    RETURN_IF_ERROR(fresh->SaveLocked());
  }
  return AsideChange{std::move(fresh), {}};
}

}  // namespace brenvik::storage::memory
