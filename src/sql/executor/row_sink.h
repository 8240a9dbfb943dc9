#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/status.h"
#include "sql/executor/result.h"
#include "sql/executor/statement_memory.h"

// Where the rows of a SELECT go as they are produced, and how the columns
// announced before them are settled.
//
// A SELECT hands its sink the columns first (Begin), then each result row
// in order (Put), then End once the statement succeeded. The columns of an
// expression are typed by the values they carry (ResultKind): the sink
// settles them over the rows it has seen when it must announce them
// (SettleColumns) and checks the rows after that against what it announced
// (CellFits). A sink that keeps every row (CollectingSink) settles them
// over the whole result; one that writes to a client settles them over the
// first rows it holds back (a bounded number) and sends the rest as they
// come. Owned by one statement; not thread-safe.
namespace brenvik::sql::executor {

// How a result column's announcement follows the values it carries.
enum class ColumnTyping : uint8_t {
  kFixed,     // announced as given (a table column, COUNT, a DECIMAL literal)
  kByValues,  // by the kinds of its values, under the given name
  // As given (a DECIMAL: SUM or AVG of integers) unless a value is a float:
  // then by the kinds of its values.
  kDecimalUnlessFloat,
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Once, before any row: the columns and how each follows its values
  // (`typing` has one entry per column).
  virtual common::Status Begin(std::vector<Column> columns, std::vector<ColumnTyping> typing) = 0;
  // One result row (one cell per column). A failure (the client went, a
  // row the announced columns cannot carry, a stop) ends the statement
  // with it.
  virtual common::Status Put(Row&& row) = 0;
  // After the last row, when the statement succeeded.
  virtual common::Status End() = 0;
};

// The columns announced for `columns` once `rows` were seen.
std::vector<Column> SettleColumns(const std::vector<Column>& columns,
                                  const std::vector<ColumnTyping>& typing,
                                  std::span<const Row> rows);

// Whether `cell` keeps to `settled`, a column of `typing` announced (by
// SettleColumns) before the cell was seen: a NULL always does; a column of
// integers takes integers only (an unsigned-only one no negative), one of
// floats numbers, a DECIMAL no float, a text column any number and valid
// UTF-8 text, a binary one anything.
bool CellFits(const Column& settled, ColumnTyping typing, const Value& cell);

// The failure of a row whose cell does not keep to the column announced
// before it: kNotSupportedYet naming the column.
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
  // The result, its columns settled over all its rows. Call after End.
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
