/*
 * Presents stored tables and in-memory rows alike, as rows of cells in column order. The resolver
 * turns a table name into a source, filling in the current database when the name has none. A walk
 * then hands the rows one by one to a callback whose answer says whether to go on.
 */
#include "sql/executor/row_source.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/ascii.h"
#include "common/error_kind.h"
#include "metadata/catalog.h"

namespace brenvik::sql::executor {

using common::Error;
using common::ErrorKind;
namespace mem = storage::memory;

// The base class is initialized before table_, so its reads through `table` happen before the
// pointer is moved away.
TableSource::TableSource(std::shared_ptr<mem::Table> table, std::string alias)
    : RowSource(table->db_name(), table->name(), std::move(alias), table->GetColumns()),
      table_(std::move(table)) {}

SourceRow TableSource::ToSourceRow(const mem::Row& row) const {
  SourceRow out(columns().size());
  for (size_t i = 0; i < out.size(); ++i) {
    auto it = row.find(columns()[i].name);
    if (it != row.end()) out[i] = it->second;
  }
  return out;
}

common::Status TableSource::ForEachRow(const std::function<bool(SourceRow&&)>& fn) const {
  // The row maps are ordered by name: one merge walk against the columns
  // sorted the same way places every cell.
  std::vector<std::pair<std::string_view, size_t>> by_name;
  by_name.reserve(columns().size());
  for (size_t i = 0; i < columns().size(); ++i) by_name.emplace_back(columns()[i].name, i);
  std::ranges::sort(by_name);
  const size_t width = columns().size();
  // With columns (b, a), by_name is (a,1), (b,0), so a row {a: 1, b: 2} comes out as [2, 1]. A
  // stored name without a column is dropped, and a column the row lacks keeps its default cell.
  return table_->ForEachRow([&](mem::RowWithID&& r) {
    SourceRow out(width);
    auto col = by_name.begin();
    for (auto& [name, value] : r.row) {
      while (col != by_name.end() && col->first < name) ++col;
      if (col == by_name.end()) break;
      if (col->first == name) out[col->second] = std::move(value);
    }
    return fn(std::move(out));
  });
}

std::optional<uint64_t> TableSource::row_count() const {
  common::Result<uint64_t> n = table_->RowCount();
  // A failed count becomes "not known" instead of an error.
  if (!n.has_value()) return std::nullopt;
  return *n;
}

common::Status MemorySource::ForEachRow(const std::function<bool(SourceRow&&)>& fn) const {
  for (const SourceRow& r : rows_) {
    // The copy leaves rows_ intact for another walk; the resize pads a short row with default
    // cells and cuts a long one.
    SourceRow copy = r;
    copy.resize(columns().size());
    if (!fn(std::move(copy))) break;
  }
  return {};
}

SourceResolver StoredTableResolver(metadata::Catalog* catalog) {
  // The lambda keeps the bare pointer, so the catalog must outlive the resolver.
  return [catalog](const parser::TableName& name,
                   const std::string& current_db) -> common::Result<std::unique_ptr<RowSource>> {
    std::string db(name.Database());
    std::string table(name.Table());
    if (db.empty()) db = current_db;
    if (db.empty()) return Error(ErrorKind::kNoDatabaseSelected, "No database selected");
    if (catalog == nullptr) return Error(ErrorKind::kInternal, "no catalog");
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

}  // namespace brenvik::sql::executor
