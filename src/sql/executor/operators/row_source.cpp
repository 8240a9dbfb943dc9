/*
 * Turns table names of a FROM clause into row sources and reads them as positional rows. The
 * resolver settles the database, takes the metadata lock if it was given one, looks the table up
 * and wraps it in a TableSource. That source's constructor prepares two lists its reads share:
 * names in column order, with which it asks the table for cells, and sorted names with positions,
 * with which it places the cells of a row map. Rows built in memory are read through the same
 * interface.
 */
#include "sql/executor/operators/row_source.h"

#include <fmt/format.h>

#include "sql/executor/statement_context.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/error_kind.h"
#include "metadata/catalog.h"

namespace brenvik::sql::executor::operators {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

// The base is initialised before table_, so `table` is read before it is moved from; the body must
// not use the parameter.
TableSource::TableSource(std::shared_ptr<mem::Table> table, std::string alias)
    : RowSource(table->db_name(), table->name(), std::move(alias), table->GetColumns()),
      table_(std::move(table)) {
  by_name_.reserve(columns().size());
  names_.reserve(columns().size());
  for (size_t i = 0; i < columns().size(); ++i) {
    by_name_.emplace_back(columns()[i].name, i);
    names_.push_back(columns()[i].name);
  }
  // Columns (b, a) give by_name_ {(a, 1), (b, 0)}, while names_ stays (b, a).
  std::ranges::sort(by_name_);
}

SourceRow TableSource::ToSourceRow(mem::Row&& row) const {
  // The row map is ordered by name like by_name_.
  SourceRow out(columns().size());
  auto col = by_name_.begin();
  for (auto& [name, value] : row) {
    while (col != by_name_.end() && col->first < name) ++col;
    // Row names left over here match no column and are dropped; a column the row lacks keeps its
    // default cell, NULL.
    if (col == by_name_.end()) break;
    if (col->first == name) out[col->second] = std::move(value);
  }
  return out;
}

common::Status TableSource::ForEachRow(const std::function<bool(SourceRow&&)>& fn) const {
  // Streamed: fn may send rows to a client that reads slowly, which must
  // not hold up the table's writers.
  return table_->StreamRowValues(
      names_, [&](uint64_t, std::vector<mem::Value>&& values) { return fn(std::move(values)); });
}

common::Status TableSource::ForEachRowHeld(const std::function<bool(SourceRow&&)>& fn) const {
  return table_->ForEachRowValues(
      names_, [&](uint64_t, std::vector<mem::Value>&& values) { return fn(std::move(values)); });
}

common::Status TableSource::ForEachRowOfColumns(std::span<const std::string> names, bool held,
                                                const std::function<bool(SourceRow&&)>& fn) const {
  auto each = [&](uint64_t, std::vector<mem::Value>&& values) { return fn(std::move(values)); };
  return held ? table_->ForEachRowValues(names, each) : table_->StreamRowValues(names, each);
}

std::optional<uint64_t> TableSource::row_count() const {
  common::Result<uint64_t> n = table_->EstimatedRowCount();
  // A failed estimate becomes "unknown", not an error.
  if (!n.has_value()) return std::nullopt;
  return *n;
}

common::Status MemorySource::ForEachRow(const std::function<bool(SourceRow&&)>& fn) const {
  for (const SourceRow& r : rows_) {
    // rows_ must stay intact for another read, so fn gets a copy, padded with NULL cells when
    // short.
    SourceRow copy = r;
    copy.resize(columns().size());
    if (!fn(std::move(copy))) break;
  }
  return {};
}

SourceResolver StoredTableResolver(metadata::Catalog* catalog, const StatementContext* locks) {
  return [catalog, locks](const parser::TableName& name, const std::string& current_db)
             -> common::Result<std::unique_ptr<RowSource>> {
    std::string db(name.Database());
    std::string table(name.Table());
    if (db.empty()) db = current_db;
    if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
    if (catalog == nullptr) return Error(ErrorKind::kInternal, "no catalog");
    // Locked before the lookup, so that the table found cannot change before the lock is held.
    if (locks != nullptr) RETURN_IF_ERROR(locks->LockTable(db, table));
    auto found = catalog->GetTable(db, table);
    if (!found.has_value()) {
      // A missing database is reported as the missing table, as clients expect.
      if (found.error().kind() == ErrorKind::kUnknownDatabase) {
        return Error(ErrorKind::kUnknownTable, fmt::format("Table '{}.{}' doesn't exist", db, table));
      }
      return Error(found.error());
    }
    return std::unique_ptr<RowSource>(std::make_unique<TableSource>(*found, name.alias));
  };
}

}  // namespace brenvik::sql::executor::operators
