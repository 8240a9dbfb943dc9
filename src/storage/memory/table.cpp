#include "storage/memory/table.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/ascii.h"
#include "common/logger.h"
#include "storage/memory/index_file.h"
#include "storage/memory/schema_record.h"
#include "storage/persistence/file_names.h"
#include "types/decimal.h"

namespace brenvik::storage::memory {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;
using common::Status;

constexpr size_t kLoadChunkRows = 8192;

std::vector<std::string> ColumnNames(const std::vector<Column>& columns) {
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const Column& c : columns) names.push_back(c.name);
  return names;
}

// The value of an integer cell, or nullopt for any other kind.
std::optional<int64_t> IntegerValue(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::optional<int64_t> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || !std::is_integral_v<T>) {
          return std::nullopt;
        } else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
          return x > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(x);
        } else {
          return static_cast<int64_t>(x);
        }
      },
      v);
}

}  // namespace

void UpgradeDecimalCell(Value& cell, int scale) {
  std::optional<types::Decimal> exact;
  if (const auto* d = std::get_if<double>(&cell)) {
    exact = types::Decimal::FromDouble(*d, scale);
  } else if (const auto* i = std::get_if<int64_t>(&cell)) {
    exact = types::Decimal::FromInt(*i).Rescaled(scale);
  } else if (const auto* u = std::get_if<uint64_t>(&cell)) {
    exact = types::Decimal::FromUint(*u).Rescaled(scale);
  }
  if (exact) cell = DecimalCell{exact->ToText()};
}

std::vector<std::pair<std::string, int>> DecimalColumnsOf(const std::vector<Column>& columns) {
  std::vector<std::pair<std::string, int>> out;
  for (const Column& c : columns) {
    if (!common::EqualsIgnoreCase(c.type, "DECIMAL") && !common::EqualsIgnoreCase(c.type, "NUMERIC") &&
        !common::EqualsIgnoreCase(c.type, "DEC") && !common::EqualsIgnoreCase(c.type, "FIXED")) {
      continue;
    }
    // DECIMAL(p,s) keeps s in `precision`, at most p and 30.
    const int64_t p = c.length > 0 ? std::min<int64_t>(c.length, 65) : 10;
    out.emplace_back(c.name, static_cast<int>(std::clamp<int64_t>(c.precision, 0, std::min<int64_t>(p, 30))));
  }
  return out;
}

Table::Table(OpenKey, std::string db_name, std::string name, std::vector<Column> columns,
             Options options, std::unique_ptr<DiskStore> store)
    : db_name_(std::move(db_name)),
      data_dir_(options.data_dir),
      stream_chunk_rows_(std::max<size_t>(1, options.stream_chunk_rows)),
      persistence_(options.data_dir),
      name_(std::move(name)),
      columns_(std::move(columns)),
      layout_(ColumnNames(columns_)),
      cache_(std::max<size_t>(1, options.max_cache_rows), options.cache_budget),
      store_(std::move(store)),
      load_index_file_(options.load_index_file && !IndexFilesIgnored()),
      schema_(std::make_shared<const Schema>(Schema{name_, columns_, {}})) {}

void Table::PublishSchemaLocked() {
  auto schema = std::make_shared<Schema>();
  schema->name = name_;
  schema->columns = columns_;
  for (const auto& [name, index] : indexes_) schema->indexes.emplace(name, index);
  std::shared_ptr<const Schema> replaced = std::move(schema);
  {
    platform::WriterLock lock(schema_mu_);
    schema_.swap(replaced);
  }
  // The old snapshot (and the indexes only it still holds) goes here,
  // outside the lock.
}

Result<std::shared_ptr<Table>> Table::Open(std::string db_name, std::string name,
                                           std::vector<Column> columns, Options options) {
  ASSIGN_OR_RETURN(std::unique_ptr<DiskStore> store,
                   DiskStore::Open(db_name, name, options.data_dir, options.disk));
  // A DECIMAL default of a schema written before DECIMAL cells were kept
  // exactly is a double: the rows it fills get its decimal.
  for (const auto& [column, scale] : DecimalColumnsOf(columns)) {
    for (Column& c : columns) {
      if (c.name == column) UpgradeDecimalCell(c.default_value, scale);
    }
  }
  std::vector<IndexDef> indexes = options.indexes;
  auto table = std::make_shared<Table>(OpenKey{}, std::move(db_name), std::move(name),
                                       std::move(columns), std::move(options), std::move(store));
  platform::WriterLock lock(table->mu_);
  std::vector<std::string> primary;
  std::vector<bool> primary_desc;
  for (const Column& c : table->columns_) {
    if (!c.primary_key) continue;
    primary.push_back(c.name);
    primary_desc.push_back(c.primary_key_desc);
  }
  if (!primary.empty()) {
    table->AddIndexLocked(std::string(kPrimaryIndexName), IndexType::kPrimary, primary,
                          std::move(primary_desc), {});
  }
  for (IndexDef& def : indexes) {
    if (table->indexes_.contains(def.name)) {
      common::Log("Warning: table {}.{}: index {} defined twice; the later one is ignored",
                  table->db_name_, table->name_, def.name);
      continue;
    }
    table->AddIndexLocked(std::move(def.name), def.unique ? IndexType::kUnique : IndexType::kNormal,
                          std::move(def.columns), std::move(def.descending),
                          std::move(def.prefix_lengths));
  }
  table->PublishSchemaLocked();
  table->store_->SetDecimalColumns(DecimalColumnsOf(table->columns_));
  table->LoadRowsLocked();
  return table;
}

void Table::AddIndexLocked(std::string name, IndexType type, std::vector<std::string> columns,
                           std::vector<bool> descending, std::vector<uint32_t> prefix_lengths) {
  std::vector<KeyOrder> orders = KeyOrdersFor(columns_, columns);
  std::vector<bool> binary = BinaryPartsFor(columns_, columns);
  auto index = std::make_shared<Index>(name, type, std::move(columns), std::move(orders),
                                       std::move(descending), std::move(prefix_lengths),
                                       std::move(binary));
  indexes_.insert_or_assign(std::move(name), std::move(index));
}

void Table::LoadRowsLocked() {
  if (!store_->health().ok()) return;  // the store has logged why
  std::string auto_inc_column;
  for (const Column& c : columns_) {
    if (c.auto_increment) {
      auto_inc_column = c.name;
      break;
    }
  }
  std::vector<Index*> indexes;
  for (const auto& [name, index] : indexes_) indexes.push_back(index.get());
  // The rows stay on disk, read when asked for: the index file gives every
  // key of the rows it still describes.
  if (load_index_file_ && LoadIndexFileLocked(indexes, auto_inc_column)) return;
  if (!store_->health().ok()) return;  // a record read for the file was damaged
  Result<std::vector<uint64_t>> ids = store_->GetAllRowIDs();
  if (!ids.has_value()) return;
  std::sort(ids->begin(), ids->end());
  cache_.Reserve(ids->size());
  // Every index's keys are gathered, then sorted and built bottom up, which
  // costs a fraction of a descent per row into trees filled out of order.
  std::vector<std::vector<std::pair<std::string, uint64_t>>> entries(indexes.size());
  std::vector<int64_t> left_out(indexes.size(), 0);
  for (auto& e : entries) e.reserve(ids->size());
  const bool whole = ForEachLoadedChunkLocked(*ids, [&](const std::vector<RowWithID>& rows) {
    for (const RowWithID& r : rows) {
      CompactRow compact = CompactRow::Encode(layout_, r.row);
      if (cache_.HasRoomFor(compact.size())) cache_.PutWithoutEviction(r.row_id, std::move(compact));
      for (size_t k = 0; k < indexes.size(); ++k) {
        if (std::optional<std::string> key = indexes[k]->KeyFor(r.row)) {
          entries[k].emplace_back(std::move(*key), r.row_id);
        } else if (indexes[k]->LeavesOut(r.row)) {
          ++left_out[k];
        }
      }
      PassAutoIncLocked(r.row, auto_inc_column);
    }
  });
  bool repeated = false;
  for (size_t k = 0; k < indexes.size(); ++k) {
    std::stable_sort(entries[k].begin(), entries[k].end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    repeated = repeated || (indexes[k]->is_unique() &&
                            std::adjacent_find(entries[k].begin(), entries[k].end(),
                                               [](const auto& a, const auto& b) {
                                                 return a.first == b.first;
                                               }) != entries[k].end());
  }
  if (whole && !repeated) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      indexes[k]->CountLeftOut(left_out[k]);
      indexes[k]->BuildFromSorted(std::move(entries[k]));
    }
  } else {
    // Damage, or a unique key held twice (which only damage makes): the rows
    // enter their indexes one by one, the later of two holders left out, as
    // each was written.
    entries.clear();
    (void)ForEachLoadedChunkLocked(*ids, [&](const std::vector<RowWithID>& rows) {
      for (const RowWithID& r : rows) {
        if (Status st = InsertKeysLocked(r.row_id, r.row); !st.ok()) {
          common::Log("Warning: table {}.{}: row {} left out of its indexes: {}", db_name_, name_,
                      r.row_id, st.message());
        }
      }
    });
  }
  if (!ids->empty()) next_row_id_ = ids->back() + 1;
  if (auto_inc_column.empty()) return;
  // Values handed out to rows deleted since (or whose insert was rolled
  // back) are in the data file's older records: the counter passes them
  // too, so no value is handed out twice, also after a restart, without
  // a schema-file write per statement.
  Status scanned = store_->ForEachRecord(
      [&](const Row& row) NO_THREAD_SAFETY_ANALYSIS { PassAutoIncLocked(row, auto_inc_column); });
  if (!scanned.ok()) {
    common::Log("Warning: table {}.{}: older records not read for the auto-increment counter: {}",
                db_name_, name_, scanned.message());
  }
}

bool Table::ForEachLoadedChunkLocked(const std::vector<uint64_t>& ids,
                                     const std::function<void(const std::vector<RowWithID>&)>& fn) {
  for (size_t start = 0; start < ids.size(); start += kLoadChunkRows) {
    std::span<const uint64_t> chunk(ids.data() + start, std::min(kLoadChunkRows, ids.size() - start));
    Result<std::vector<RowWithID>> rows = store_->ReadRows(chunk);
    // A damaged record makes the whole table damaged (the store has logged
    // which record): it is never served with some of its rows left out.
    if (!rows.has_value()) return false;
    fn(*rows);
  }
  return true;
}

void Table::PassAutoIncLocked(const Row& row, const std::string& auto_inc_column) {
  if (auto_inc_column.empty()) return;
  auto it = row.find(auto_inc_column);
  if (it == row.end()) return;
  if (std::optional<int64_t> v = IntegerValue(it->second); v && *v >= next_auto_inc_ &&
                                                             *v < INT64_MAX) {
    next_auto_inc_ = *v + 1;
  }
}

Status Table::LiveLocked() const {
  if (dropped_) {
    return Error(ErrorKind::kUnknownTable,
                 fmt::format("Table '{}.{}' doesn't exist", db_name_, name_));
  }
  if (store_->damaged()) return store_->health();
  return Status::OK();
}

std::string Table::name() const { return SchemaNow()->name; }

std::vector<Column> Table::GetColumns() const { return SchemaNow()->columns; }

std::shared_ptr<const std::vector<Column>> Table::SharedColumns() const {
  std::shared_ptr<const Schema> schema = SchemaNow();
  const std::vector<Column>* columns = &schema->columns;
  return std::shared_ptr<const std::vector<Column>>(std::move(schema), columns);
}

std::optional<Column> Table::GetColumn(std::string_view name) const {
  const std::shared_ptr<const Schema> schema = SchemaNow();
  const std::string wanted = persistence::ToLowerAscii(name);
  for (const Column& c : schema->columns) {
    if (persistence::ToLowerAscii(c.name) == wanted) return c;
  }
  return std::nullopt;
}

std::vector<Column> Table::GetPrimaryKey() const {
  const std::shared_ptr<const Schema> schema = SchemaNow();
  std::vector<Column> out;
  for (const Column& c : schema->columns) {
    if (c.primary_key) out.push_back(c);
  }
  return out;
}

uint64_t Table::NextRowID() const {
  platform::ReaderLock lock(mu_);
  return next_row_id_;
}

int64_t Table::NextAutoIncrement() const {
  platform::ReaderLock lock(mu_);
  return next_auto_inc_;
}

void Table::SetNextAutoIncrement(int64_t value) {
  platform::WriterLock lock(mu_);
  next_auto_inc_ = std::max(next_auto_inc_.load(), value);
}

void Table::SetNextRowID(uint64_t value) {
  platform::WriterLock lock(mu_);
  next_row_id_ = std::max(next_row_id_.load(), value);
}

Status Table::health() const {
  platform::ReaderLock lock(mu_);
  return store_->health();
}

size_t Table::cached_rows() const {
  platform::ReaderLock lock(mu_);
  return cache_.size();
}

Status Table::Save() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  return SaveLocked();
}

Status Table::SaveIfChanged() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  // The row-id counter needs no save: it is recovered at open from the
  // stored rows, and ids are not referred to across a restart (the undo
  // replay of start-up moves the counter past the rows it puts back).
  if (saved_next_auto_inc_.load() == next_auto_inc_.load()) return Status::OK();
  return SaveLocked();
}

void Table::NoteSavedCounters(uint64_t next_row_id, int64_t next_auto_inc) {
  platform::WriterLock lock(mu_);
  saved_next_row_id_ = next_row_id;
  saved_next_auto_inc_ = next_auto_inc;
}

Status Table::SaveLocked() const {
  std::vector<IndexDef> secondary;
  for (const auto& [name, index] : indexes_) {
    if (name == kPrimaryIndexName) continue;
    IndexDef& def =
        secondary.emplace_back(name, index->columns(), index->is_unique(), index->descending());
    def.prefix_lengths = index->prefix_lengths();
  }
  // A change claiming under the shared lock may move the counters
  // meanwhile: the values written are the ones noted.
  const uint64_t next_row_id = next_row_id_.load();
  const int64_t next_auto_inc = next_auto_inc_.load();
  RETURN_IF_ERROR(persistence_.SaveTableDataDirect(db_name_, name_, ToColumnDefs(columns_), {},
                                                   next_row_id, next_auto_inc,
                                                   ToIndexDefData(secondary)));
  saved_next_row_id_ = next_row_id;
  saved_next_auto_inc_ = next_auto_inc;
  return Status::OK();
}

Status Table::Checkpoint() const {
  platform::ReaderLock lock(mu_);
  RETURN_IF_ERROR(LiveLocked());
  return store_->Flush();
}

}  // namespace brenvik::storage::memory
