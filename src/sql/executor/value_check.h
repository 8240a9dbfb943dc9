#pragma once

#include <cstdint>

#include "common/status.h"
#include "sql/expr/value.h"
#include "storage/memory/column.h"

namespace brenvik::sql::executor {

// Coerces `v` to `column`'s type for storing, counting `row` from 1 in the
// messages. Integer types take integers and integer texts within the
// type's signed or UNSIGNED range; FLOAT, DOUBLE, REAL and DECIMAL take
// numbers and number texts; character types take any value as text, at
// most `length` characters (UTF-8 characters, not bytes) when a length is
// declared. Other types store the value unchanged. Fails with:
//   kBadNull (1048) "Column '%s' cannot be null" for NULL in a NOT NULL
//     column that is not auto-increment (`allow_null_fill` lets the table
//     fill it);
//   kTruncatedValue (1366) "Incorrect integer value: '%s' for column '%s'
//     at row %d" (or "Incorrect double value") for a text that is no number;
//   kOutOfRange (1264) "Out of range value for column '%s' at row %d";
//   kDataTooLong (1406) "Data too long for column '%s' at row %d".
common::Result<storage::memory::Value> CheckColumnValue(const storage::memory::Column& column,
                                                        const expr::Value& v, uint64_t row,
                                                        bool allow_null_fill);

}  // namespace brenvik::sql::executor
