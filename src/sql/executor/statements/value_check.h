#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/status.h"
#include "common/text_encoding.h"
#include "sql/parser/ast.h"
#include "sql/expr/eval_context.h"
#include "sql/expr/scope.h"
#include "sql/expr/value.h"
#include "storage/memory/column.h"

namespace brenvik::sql::executor::statements {

// Coerces `v` to `column`'s type for storing, counting `row` from 1 in the
// messages, as MySQL's strict mode does. Integer types take numbers and
// number texts within the type's signed or UNSIGNED range, a fraction
// rounded half away from zero (2.5 gives 3, -2.5 gives -3); FLOAT, DOUBLE
// and REAL take numbers and number texts; DECIMAL(p,s) rounds to s decimals
// (half away from zero, on the decimal digits) and takes at most p - s
// integer digits; YEAR takes 1901-2155, 0, and 1-99 as two-digit years;
// DATE, DATETIME, TIMESTAMP and TIME take valid values only and store their
// canonical text (types/temporal_text.h); a hexadecimal literal is its
// number for the numeric types. Character types take any value as text, at
// most `length` characters (UTF-8 characters, not bytes) when a length is
// declared. Other types store the value unchanged. Fails with:
//   kBadNull (1048) "Column '%s' cannot be null" for NULL in a NOT NULL
//     column that is not auto-increment (`allow_null_fill` lets the table
//     fill it);
//   kTruncatedValue (1366) "Incorrect integer value: '%s' for column '%s'
//     at row %d" (or "double", "decimal") for a text that is no number;
//   kWrongValue (1292) "Incorrect date value: '%s' for column '%s' at row
//     %d" (or "datetime" for DATETIME and TIMESTAMP, "time") for a value
//     that is no valid date or time;
//   kOutOfRange (1264) "Out of range value for column '%s' at row %d";
//   kDataTooLong (1406) "Data too long for column '%s' at row %d";
//   kDataTruncated (1265) "Data truncated for column '%s' at row %d" for
//     an ENUM value that is none of its members (or a member number out of
//     range) and a SET value naming a member the set does not have. ENUM
//     stores the member as declared, SET its members in declared order.
//   kTruncatedValue (1366) "Incorrect string value: '\xE9...' for column
//     `db`.`t`.`c` at row %d" for a text that is not well-formed UTF-8 (the
//     server's character set) in a character or JSON column; the value
//     shows the bytes from the first bad one (common::PrintableBytes);
//   kConstraintFailed (4025) "CONSTRAINT `t.c` failed for `db`.`t`" for a
//     JSON column's value that is not a JSON text.
// `place` names the column's table in those two messages; without it (a
// routine's variable) they name ``.``.`c`.
struct ColumnPlace {
  std::string database;
  std::string table;
};
common::Result<storage::memory::Value> CheckColumnValue(const storage::memory::Column& column,
                                                        const expr::Value& v, uint64_t row,
                                                        bool allow_null_fill,
                                                        const ColumnPlace* place = nullptr);

// A string literal's text as a binary column (BINARY, VARBINARY, BLOB)
// keeps it, for a client speaking `cs`: the bytes the client wrote (its
// statement was made UTF-8 on arrival; the literal is made its bytes
// again), as a latin1 client's bytes sent as a plain string reach a BLOB.
// nullopt when `e` is no string literal, `c` no binary column, or `cs`
// needs no conversion.
std::optional<std::string> BinaryLiteralBytes(const storage::memory::Column& c,
                                              const parser::Expr& e, common::ClientCharset cs);

// The statement's clock reading (`eval.now`, else the wall clock) in the
// server's local time zone as a DATETIME text, "YYYY-MM-DD hh:mm:ss" with
// `precision` (0 to 6) digits of a fraction: what a CURRENT_TIMESTAMP
// default or ON UPDATE CURRENT_TIMESTAMP stores. One statement reads one
// time for all its rows.
std::string CurrentTimeText(const expr::EvalContext& eval, int precision = 0);

// `now` (CurrentTimeText with precision 6) as column `c` keeps it: with
// the column's digits of a fraction, or none.
std::string TimeForColumn(const std::string& now, const storage::memory::Column& c);

// Gives the DECIMAL columns of the source that `scope` numbers from `first`
// their scales, so that reading one shows the declared decimals (10.50).
void SetDecimalScales(expr::Scope& scope, uint32_t first,
                      const std::vector<storage::memory::Column>& columns);

// Marks the DATE, DATETIME, TIMESTAMP and TIME columns of the source that
// `scope` numbers from `first`, so that comparing one with a text or a
// number reads that operand as a date or time.
void SetTemporalKinds(expr::Scope& scope, uint32_t first,
                      const std::vector<storage::memory::Column>& columns);

}  // namespace brenvik::sql::executor::statements
