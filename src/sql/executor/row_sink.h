#pragma once

#include <cstddef>
#include <vector>

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/statement_memory.h"

// Where the rows of a SELECT go as they are produced.
//
// A SELECT hands its sink the columns first (Begin), then each result row
// in order (Put), then End once the statement succeeded. Every column's
// type is known before the first row (ExpressionResultColumn): a sink
// never holds rows to learn a type, and a cell of an expression's column
// is converted to its column's type (ConformCell) before it goes on, so no
// value's kind can fail the statement part-way. Owned by one statement;
// not thread-safe.
namespace brenvik::sql::executor {

// Whether a result column's cells come in its announced type's form.
enum class ColumnTyping : uint8_t {
  kFixed,      // they do (a table column's cells, cells already converted)
  kConverted,  // an expression's: the sink converts each cell (ConformCell)
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before any row: the columns and how their cells come (`typing`
  // has one entry per column; a missing entry is kFixed).
  virtual common::Status Begin(std::vector<Column> columns, std::vector<ColumnTyping> typing) = 0;
  // One result row (one cell per column). A failure (the client went, a
  // stop) ends the statement with it.
  virtual common::Status Put(Row&& row) = 0;
  // After the last row, when the statement succeeded.
  virtual common::Status End() = 0;
};

// Converts the cells of `row` whose column is kConverted to the column's
// type.
void ConformRow(const std::vector<Column>& columns, const std::vector<ColumnTyping>& typing,
                Row& row);

// The failure of a row whose cell the announced column's wire form cannot
// carry: kNotSupportedYet naming the column.
common::Status CellDoesNotFit(const Column& settled);

// Keeps the whole result: for the callers that need it whole (a
// procedure's SELECT, INSERT ... SELECT, the introspection answers). With
// `memory` set the rows it keeps count against that statement's bound (a
// result kept whole: 1041 past it) until the sink ends.
class CollectingSink final : public RowSink {
 public:
  explicit CollectingSink(StatementMemory* memory = nullptr) : held_(memory, HeldFor::kRows) {}
  common::Status Begin(std::vector<Column> columns, std::vector<ColumnTyping> typing) override;
  common::Status Put(Row&& row) override;
  common::Status End() override;
  // The result. Call after End.
  ResultSet Take();

 private:
  std::vector<Column> columns_;
  std::vector<ColumnTyping> typing_;
  std::vector<Row> rows_;
  MemoryHold held_;
};

// About how many bytes a row holds in memory (its cells and their text).
size_t RowBytes(const Row& row);

}  // namespace brenvik::sql::executor
