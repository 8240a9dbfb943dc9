#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/status.h"
#include "metadata/catalog.h"
#include "sql/parser/ast_select.h"
#include "storage/memory/column.h"
#include "storage/memory/table.h"
#include "storage/persistence/value.h"

// The FROM sources of the complex SELECT (joins, grouping, UNION).
//
// A source is anything that has a name, a list of columns and rows: a
// stored table, or a set of rows built in memory (the rows of a view, of an
// INFORMATION_SCHEMA table, of a finished query). The complex path reads
// every source the same way, so a materialised row set is joined, filtered,
// grouped and sorted exactly like a table:
//
//   std::vector<storage::memory::Column> columns = {{.name = "id", .type = "BIGINT"}, ...};
//   auto source = std::make_unique<MemorySource>("information_schema", "tables", "", columns,
//                                                std::move(rows));
//
// A SourceResolver turns each table name of FROM into a source; the default
// one (StoredTableResolver) looks the name up in the catalog. A caller that
// serves names of its own (views, INFORMATION_SCHEMA) wraps the default and
// answers those names with a MemorySource.
namespace brenvik::sql::executor {
struct StatementContext;
class MemoryHold;
}  // namespace brenvik::sql::executor

namespace brenvik::sql::executor::operators {

// One row of a source: its cells by column position (columns() order); a
// missing cell or std::monostate is NULL.
using SourceRow = std::vector<storage::persistence::Value>;

class RowSource {
 public:
  // `database` may be empty for rows that belong to no database; `alias`
  // is empty when none was written (then the table name qualifies).
  RowSource(std::string database, std::string name, std::string alias,
            std::vector<storage::memory::Column> columns)
      : database_(std::move(database)),
        name_(std::move(name)),
        alias_(std::move(alias)),
        columns_(std::move(columns)) {}
  virtual ~RowSource() = default;
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  const std::string& database() const { return database_; }
  const std::string& name() const { return name_; }
  const std::string& alias() const { return alias_; }
  // The name that qualifies its columns in the statement (t.c).
  const std::string& visible_name() const { return alias_.empty() ? name_ : alias_; }
  // The columns in row order, with their declared types (a row set built
  // in memory names the type of the values it holds, or leaves it empty).
  const std::vector<storage::memory::Column>& columns() const { return columns_; }

  // Calls `fn` with every row, in no particular order, until it returns
  // false. Fails when the rows cannot be read (the storage engine's error).
  virtual common::Status ForEachRow(const std::function<bool(SourceRow&&)>& fn) const = 0;

  // Like ForEachRow, for a caller that keeps only the rows for which
  // `where` is true and tests every row it is given itself: a source that
  // can may read fewer rows by the terms of `where` that name its columns
  // alone (`column_of` names the source's column a reference reads, or
  // gives "" for a reference to anything else).
  virtual common::Status ForEachRowWhere(
      const parser::Expr& where,
      const std::function<std::string(const parser::ColumnRef&)>& column_of,
      const std::function<bool(SourceRow&&)>& fn) const {
    (void)where;
    (void)column_of;
    return ForEachRow(fn);
  }

  // The stored table behind the source, or null for rows built in memory.
  // Index lookups (the index nested loop join, WHERE ranges) and the whole
  // table aggregates use it.
  virtual storage::memory::Table* table() const { return nullptr; }

  // The number of rows, when known without reading them; for planning
  // only (a stored table's count may include other transactions'
  // uncommitted changes).
  virtual std::optional<uint64_t> row_count() const { return std::nullopt; }

 private:
  std::string database_;
  std::string name_;
  std::string alias_;
  std::vector<storage::memory::Column> columns_;
};

// A stored table. Its rows are read at ForEachRow time, as of its start, a
// chunk at a time (Table::StreamRowValues: no lock of the table is held
// while the caller's function runs).
class TableSource final : public RowSource {
 public:
  TableSource(std::shared_ptr<storage::memory::Table> table, std::string alias);

  common::Status ForEachRow(const std::function<bool(SourceRow&&)>& fn) const override;
  // The same rows under one hold of the table's shared lock
  // (Table::ForEachRowValues): for a caller whose fn sends nothing to a
  // client while it runs.
  common::Status ForEachRowHeld(const std::function<bool(SourceRow&&)>& fn) const;
  // The two reads of only some columns: `names` is column_names() with the
  // names of the columns not wanted left empty (those cells come as NULL,
  // and are not decoded).
  common::Status ForEachRowOfColumns(std::span<const std::string> names, bool held,
                                     const std::function<bool(SourceRow&&)>& fn) const;
  storage::memory::Table* table() const override { return table_.get(); }
  std::optional<uint64_t> row_count() const override;

  // The stored row map as a positional row of this source (its cells
  // moved out of `row`).
  SourceRow ToSourceRow(storage::memory::Row&& row) const;
  // The columns' names in column order (what a positional read of the
  // table asks for).
  const std::vector<std::string>& column_names() const { return names_; }

 private:
  std::shared_ptr<storage::memory::Table> table_;
  // The columns' names sorted as a row map orders them, with each one's
  // position: one merge walk places every cell of a row.
  std::vector<std::pair<std::string, size_t>> by_name_;
  // The columns' names in column order: the table hands its rows over in
  // this order, without a map of names.
  std::vector<std::string> names_;
};

// Rows held in memory, each with as many cells as there are columns.
// `hold`, when given, is what the rows count against the statement's
// memory bound (statement_memory.h), kept as long as the source.
class MemorySource final : public RowSource {
 public:
  MemorySource(std::string database, std::string name, std::string alias,
               std::vector<storage::memory::Column> columns, std::vector<SourceRow> rows,
               std::shared_ptr<MemoryHold> hold = nullptr)
      : RowSource(std::move(database), std::move(name), std::move(alias), std::move(columns)),
        rows_(std::move(rows)),
        hold_(std::move(hold)) {}

  common::Status ForEachRow(const std::function<bool(SourceRow&&)>& fn) const override;
  std::optional<uint64_t> row_count() const override { return rows_.size(); }

 private:
  std::vector<SourceRow> rows_;
  std::shared_ptr<MemoryHold> hold_;
};

// Gives the source that a FROM table name stands for (the statement's
// alias applied), or fails: kUnknownTable "Table 'd.t' doesn't exist",
// kNoDatabaseSelected for an unqualified name without a current database.
// `current_db` is the session's database (may be empty).
using SourceResolver = std::function<common::Result<std::unique_ptr<RowSource>>(
    const parser::TableName& name, const std::string& current_db)>;

// The default resolver: stored tables of `catalog`.
// With `locks` set, each name first takes the statement's shared metadata
// lock on it (StatementContext::LockTable), so a table, or a view of that
// name, is not changed under the reading transaction.
SourceResolver StoredTableResolver(metadata::Catalog* catalog,
                                   const StatementContext* locks = nullptr);

}  // namespace brenvik::sql::executor::operators
